"""The check of a submission's objects: no name of the run-time libraries or of the kit defined, no
request to valgrind."""

import os
import re
import subprocess
from pathlib import Path
from typing import Dict, List, Optional

from .grade_build_kit import Kit
from .grade_build_run import BUILD_FILE_SIZE, run_step


# --- what a submission's objects may define ---

# Where a program's run-time libraries come from: a definition of any of their
# names, weak or not, takes the name over for the whole program (a write() of
# its own would hide the checks' lines). Of the C++ library's, only a strong
# one does: a template's weak instantiation is every C++ object's.
RUNTIME_ANY = re.compile(r"/lib(c|m|pthread|dl|rt|asan|ubsan|lsan|tsan|hwasan)\.so")
RUNTIME_STRONG = re.compile(r"/lib(stdc\+\+|c\+\+|c\+\+abi|gcc_s)\.so")
STRONG = set("TDBRGSAC")
# Names a compiler makes for a submission's own globals.
MADE_BY_COMPILERS = ("__odr_asan", "DW.ref.")
# The instructions that start a request to valgrind from the program (x86-64):
# one would switch callgrind's counting off around a walk.
VALGRIND_REQUEST = bytes.fromhex("48c1c70348c1c70d48c1c73d48c1c733")


def _defined(nm_output: str):
    """(type, name) of each symbol nm lists as defined."""
    for line in nm_output.splitlines():
        fields = line.split()
        if len(fields) >= 2 and len(fields[-2]) == 1:
            yield fields[-2], fields[-1]


def reserved_names(kit: Kit):
    """The names a submission may not define: those the kit's own objects and
    libraries define (the placeholders' aside), and those of the run-time
    libraries its programs load (any, and strong); computed once per kit from
    its trusted files."""
    if getattr(kit, "_reserved", None) is not None:
        return kit._reserved
    archives, programs = set(), set()
    for variant in kit.variants:
        placeholders = {os.path.normpath(library) for library in variant.libraries.values()}
        for executable in variant.executables:
            programs.add(os.path.join(variant.root, executable.output))
            for link in executable.links:
                for arg in link:
                    path = os.path.normpath(os.path.join(executable.directory, arg))
                    if arg.endswith((".a", ".o")) and path not in placeholders and os.path.isfile(path):
                        archives.add(path)
    own = set()
    for path in sorted(archives):
        listed = subprocess.run(["nm", "--defined-only", "-g", path], capture_output=True, text=True)
        own.update(name for kind, name in _defined(listed.stdout) if kind in STRONG)
    any_kind, strong = set(), set()
    libraries = set()
    for program in sorted(path for path in programs if os.path.isfile(path)):
        loaded = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
        libraries.update(re.findall(r"=> (/\S+)", loaded))
    for library in sorted(libraries):
        wanted = any_kind if RUNTIME_ANY.search(library) else strong if RUNTIME_STRONG.search(library) else None
        if wanted is not None:
            listed = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True)
            wanted.update(name.split("@")[0] for _, name in _defined(listed.stdout))
    kit._reserved = (own | {"main"}, any_kind, strong)
    return kit._reserved


def forbidden(kind, name, reserved) -> Optional[str]:
    """Why a submission's object may not define NAME (of nm's type KIND), or None."""
    own, any_kind, strong = reserved
    if name in own:
        return "a name of the drivers, the harness or the tests"
    if name.startswith("__") and not name.startswith(MADE_BY_COMPILERS):
        return "a name reserved for the compiler, its libraries and the sanitizers"
    if name in any_kind or (kind in STRONG and name in strong):
        return "a name of the run-time libraries, which the programs would take from it"
    return None


def check_objects(kit, objects, box, deadline, log):
    """The submission's objects define only names of their own and hold no
    request to valgrind; gives the failures in the shape of the build's (a
    command, its status, its output), empty when they do."""
    command = ["nm", "--defined-only", "-g", *map(str, objects)]
    # A hostile object is parsed in the box.
    status, output = run_step(command, str(Path(objects[0]).parent), None, box, deadline)
    log.append((command, str(Path(objects[0]).parent), status, output))
    if status != 0:
        return [(command, status, output)]
    reserved = reserved_names(kit)
    for kind, name in _defined(output):
        why = forbidden(kind, name, reserved)
        if why:
            return [(command, 1, f"error: the submission defines `{name}`, {why}\n")]
    for obj in objects:
        with open(os.open(obj, os.O_RDONLY | os.O_NOFOLLOW), "rb") as file:
            if VALGRIND_REQUEST in file.read(BUILD_FILE_SIZE):
                return [(command, 1, f"error: {Path(obj).name} makes requests to valgrind, which would change "
                                     "what its costs are measured to be\n")]
    return []
