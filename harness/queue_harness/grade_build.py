#!/usr/bin/env python3
"""Build queue submissions against drivers built once.

A kit is one build of the project with a queue under test whose two queues are
placeholders: the drivers, the allocation harness, the unit tests and their
unsanitized copies are compiled there once, by CMake, with every flag it gives
a queue under test. A submission is then only its own sources, compiled with
the kit's command for a queue source, and the kit's executables that link a
placeholder queue library relinked with the submission's objects in its place.
The kit's build writes the paths this needs to queue_targets.json
(cmake/outside_queue.cmake); the compile and link commands are CMake's own,
read from compile_commands.json and each executable's link.txt.

    python3 tools/grade_build.py --work DIR SUBMISSION... [--unit-tests]

The command builds and tests as this user, without a box: it is for sources
you trust. tools/queue_grade.py, which grades code it does not trust, gives
build_submission and run_unit_tests a box's limits.
"""

import argparse
import concurrent.futures
import dataclasses
import fcntl
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, List, Optional

import sandbox  # beside this tool

PROJECT = Path(__file__).resolve().parent.parent
# Any sound queue of each language will do: the kit's commands for a C and a
# C++ queue source are those CMake gave these two.
PLACEHOLDER_SOURCES = {
    "queue": PROJECT / "tests" / "outside_queue" / "fixtures" / "queue.c",
    "intq": PROJECT / "basic" / "intq.cpp",
}
TARGETS_FILE = "queue_targets.json"
C_SUFFIXES = (".c",)
CXX_SUFFIXES = (".cc", ".cpp")
# A compiler or linker that takes longer is stopped: the submission fails to build.
COMMAND_TIMEOUT = 600
# The unit tests of each queue through its interface, as gtest filter patterns.
UNIT_TEST_SUITES = {
    "queue": ["QueueTest.*", "*/InsertWalk.*", "*/EraseWalk.*", "*/NoMemory.*", "NoMemoryForTheQueue.*",
              "AbsentQueue.*"],
    "intq": ["IntqTest.*", "*/IntqInsertWalk.*", "*/IntqEraseWalk.*", "*/IntqNoMemory.*"],
}
UNIT_TEST_INFO = Path("tests") / "unit_tests.json"
FAILURE_TEXT_LINES = 8
# The public headers a submission compiles against: all a build box shows of the checkout.
INTERFACE_HEADERS = ["queue/queue.h", "basic/intq.h"]
# What a submission may hand in: its names are passed to compilers and linkers,
# so only these, never beginning with a dash, a dot or an at sign.
SAFE_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.+-]{0,99}")
MOST_FILES = 200
MOST_BYTES = 16 << 20
MOST_SOURCES = 32
# A build may write this much in all; the box's file size limit stops a single file first.
BUILD_FILE_SIZE = 128 << 20


class KitError(Exception):
    """The kit could not be configured or built: nothing can be graded."""


@dataclasses.dataclass
class Executable:
    name: str
    directory: str  # where its link commands run
    output: str  # its path below the variant's root
    links: List[List[str]]  # the link commands, one argument list each
    placeholders: List[str]  # the queues ("queue", "intq") it links


@dataclasses.dataclass
class Variant:
    """One build of the kit: the sanitized one, or its unsanitized copies."""

    root: str
    prefix: str  # the outputs' folder below a submission's output folder
    compile: Dict[str, List[str]]  # "c", "c++": the command without -o and -c
    libraries: Dict[str, str]  # "queue", "intq": the placeholder library
    executables: List[Executable]


@dataclasses.dataclass
class Kit:
    root: str
    jobs: int
    variants: List[Variant]
    test_environment: List[str]


@dataclasses.dataclass
class Build:
    ok: bool
    queues: List[str]
    error: Optional[str]
    log: Optional[str]
    warnings: List[str] = dataclasses.field(default_factory=list)  # the compilers' warnings, each once


# --- the kit ---


def _run_logged(command, log, cwd=None):
    log.write("$ " + shlex.join(command) + "\n")
    log.flush()
    return subprocess.run(command, cwd=cwd, stdout=log, stderr=subprocess.STDOUT).returncode


def source_of(build) -> Optional[str]:
    """The source folder a CMake build was configured from, or None when it was
    not configured."""
    try:
        with open(Path(build) / "CMakeCache.txt") as cache:
            for line in cache:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def drop_if_foreign(build):
    """A build configured from another checkout of the project is removed: its
    drivers are not this checkout's."""
    source = source_of(build)
    if source is not None and Path(source).resolve() != PROJECT:
        shutil.rmtree(build)


def manifest(root) -> Dict[str, str]:
    """The SHA-256 of every file below ROOT, by its path there."""
    sums = {}
    for parent, _, names in os.walk(root):
        for name in names:
            path = os.path.join(parent, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as file:
                    sums[os.path.relpath(path, root)] = hashlib.file_digest(file, "sha256").hexdigest()
    return sums


def changed_since_built(root, record) -> Optional[str]:
    """The first file below ROOT that differs from the manifest in RECORD, or None;
    a build with no record is taken as it is."""
    try:
        recorded = json.loads(Path(record).read_text())
    except (OSError, ValueError):
        return None
    now = manifest(root)
    for path in sorted(set(recorded) | set(now)):
        if recorded.get(path) != now.get(path):
            return path
    return None


def record_manifest(root, record):
    Path(record).write_text(json.dumps(manifest(root)) + "\n")


def prepare_kit(work, jobs, cmake_args=()) -> Kit:
    """Configures (once) and builds WORK/kit; a build that is up to date does nothing.

    cmake_args (compilers, for instance) count only at the first configuration:
    remove WORK/kit to change them. Kits of one WORK are prepared one at a time."""
    work = Path(work).resolve()
    root = work / "kit"
    work.mkdir(parents=True, exist_ok=True)
    log_path = work / "kit.log"
    with open(work / "kit.lock", "w") as lock, open(log_path, "a") as log:
        fcntl.flock(lock, fcntl.LOCK_EX)
        drop_if_foreign(root)
        # Nothing but this function writes the kit: a file changed since is a
        # tampered kit, built again from nothing.
        record = work / "kit.manifest"
        changed = changed_since_built(root, record) if root.exists() else None
        if changed:
            log.write(f"the kit's file {changed} changed since it was built: the kit is built again\n")
            shutil.rmtree(root)
        if not (root / TARGETS_FILE).exists():
            configure = ["cmake", "-S", str(PROJECT), "-B", str(root), "-G", "Unix Makefiles",
                         "-DQUEUE_SOURCES=" + str(PLACEHOLDER_SOURCES["queue"]),
                         "-DINTQ_SOURCES=" + str(PLACEHOLDER_SOURCES["intq"]),
                         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", *cmake_args]
            if _run_logged(configure, log) != 0:
                raise KitError(f"the kit's configuration failed; see {log_path}")
        if _run_logged(["cmake", "--build", str(root), "-j", str(jobs)], log) != 0:
            raise KitError(f"the kit's build failed; see {log_path}")
        record_manifest(root, record)
    return load_kit(root, jobs)


def _command_template(command: str) -> List[str]:
    """A compile command without its output and its source."""
    args = shlex.split(command)
    template = []
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg in ("-o", "-c"):
            skip = True
        else:
            template.append(arg)
    return template


def _load_variant(root: Path, prefix: str) -> Variant:
    targets = json.loads((root / TARGETS_FILE).read_text())
    libraries = {"queue": targets["queue"], "intq": targets["intq"]}
    entries = json.loads((root / "compile_commands.json").read_text())
    compile_commands = {}
    for queue, sources in (("queue", targets["queue_sources"]), ("intq", targets["intq_sources"])):
        for source in sources.split(";"):
            language = "c" if source.endswith(C_SUFFIXES) else "c++"
            for entry in entries:
                if os.path.normpath(entry["file"]) == os.path.normpath(source):
                    compile_commands.setdefault(language, _command_template(entry["command"]))
    for language in ("c", "c++"):
        if language not in compile_commands:
            raise KitError(f"{root}/compile_commands.json has no {language} command for a queue source")
    executables = []
    for target in targets["executables"]:
        link_file = Path(target["dir"]) / "CMakeFiles" / (target["name"] + ".dir") / "link.txt"
        links = [shlex.split(line) for line in link_file.read_text().splitlines() if line.strip()]
        named = {os.path.normpath(os.path.join(target["dir"], arg)) for link in links for arg in link}
        placeholders = [queue for queue, library in libraries.items() if os.path.normpath(library) in named]
        if placeholders:
            executables.append(Executable(target["name"], target["dir"], os.path.relpath(target["file"], root),
                                          links, placeholders))
    return Variant(str(root), prefix, compile_commands, libraries, executables)


def load_kit(root, jobs) -> Kit:
    """The kit built at ROOT (by prepare_kit)."""
    root = Path(root).resolve()
    variants = [_load_variant(root, "")]
    if (root / "unsanitized" / TARGETS_FILE).exists():
        variants.append(_load_variant(root / "unsanitized", "unsanitized"))
    environment = json.loads((root / TARGETS_FILE).read_text())["test_environment"]
    return Kit(str(root), jobs, variants, environment)


# --- a submission ---


def copy_submission(folder, dest) -> Optional[str]:
    """Copies the submission FOLDER into DEST, which must not exist: regular
    files and folders only, every name of the safe set, within the bounds of
    size. Gives what refuses it, or None; a refused submission leaves DEST
    incomplete, to be removed."""
    folder = Path(folder)
    if folder.is_symlink():
        return "the submission folder is a symbolic link"
    files = 0
    total = 0
    for parent, folders, names in os.walk(folder, followlinks=False):
        files += len(folders)
        if files > MOST_FILES:
            return f"more than {MOST_FILES} files and folders or {MOST_BYTES >> 20} MiB"
        here = Path(parent)
        target = Path(dest) / here.relative_to(folder)
        target.mkdir(parents=True)
        for name in sorted(folders) + sorted(names):
            path = here / name
            shown = path.relative_to(folder)
            if not SAFE_NAME.fullmatch(name):
                return f"a file name outside letters, digits and _.+- (not first): {str(shown)!r}"
            if path.is_symlink():
                return f"a symbolic link: {shown}"
        for name in sorted(names):
            path = here / name
            if not path.is_file():
                return f"not a regular file: {path.relative_to(folder)}"
            # A hard link may name a file of the grader's anywhere on its disk.
            if path.stat().st_nlink > 1:
                return f"a file with more than one name (a hard link): {path.relative_to(folder)}"
            files += 1
            total += path.stat().st_size
            if files > MOST_FILES or total > MOST_BYTES:
                return f"more than {MOST_FILES} files and folders or {MOST_BYTES >> 20} MiB"
            shutil.copyfile(path, target / name, follow_symlinks=False)
    return None


def interface_headers(work) -> Path:
    """WORK/headers: the interface headers alone, at their paths below the top
    folder, for the include path of a boxed compile."""
    root = Path(work) / "headers"
    for header in INTERFACE_HEADERS:
        (root / header).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(PROJECT / header, root / header)
    return root

ERROR_LINE = re.compile(r": (fatal )?error: |undefined reference to |multiple definition of ")
WARNING_LINE = re.compile(r"^\S+:\d+:(\d+:)? warning: ")


def _as_submitted(line, folders):
    """A compiler's line with the given folders left out of its paths."""
    for folder in folders:
        line = line.replace(str(folder) + os.sep, "")
    # Sources are named ./NAME on the command line; the line names them as the folder has them.
    return line.removeprefix("./")


def first_error(output: str, folders=()) -> Optional[str]:
    """The first line of a compiler's or linker's output that names an error,
    with the given folders left out of its paths."""
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    chosen = next((line for line in lines if ERROR_LINE.search(line)), lines[-1] if lines else None)
    return None if chosen is None else _as_submitted(chosen, folders)


def compiler_warnings(outputs, folders=()) -> List[str]:
    """The warnings in the compilers' OUTPUTS, each once (a source is compiled
    for every variant), in the order they came, paths as in first_error."""
    found = {}
    for output in outputs:
        for line in output.splitlines():
            line = _as_submitted(line.strip(), folders)
            if WARNING_LINE.match(line):
                found.setdefault(line, None)
    return list(found)


@dataclasses.dataclass
class _Sources:
    queues: Dict[str, Path]  # "queue", "intq": the file
    others: List[Path]
    problem: Optional[str]


def find_sources(folder: Path) -> _Sources:
    """The submission's queue files and the other sources linked with both."""
    queues: Dict[str, Path] = {}
    others = []
    suffixes = C_SUFFIXES + CXX_SUFFIXES
    for path in sorted(folder.iterdir()):
        if not path.is_file() or path.suffix not in suffixes:
            continue
        if path.stem in ("queue", "intq"):
            if path.stem in queues:
                return _Sources({}, [], f"two sources of one queue: {queues[path.stem].name} and {path.name}")
            queues[path.stem] = path
        else:
            others.append(path)
    problem = None
    if not queues:
        names = ", ".join(stem + suffix for stem in ("queue", "intq") for suffix in suffixes)
        problem = f"nothing to build: no queue source ({names}) in {folder}"
    return _Sources(queues, others, problem)


OUTPUT_KEPT = 1 << 20  # bytes of a command's output kept: the rest is read and dropped


def run_bounded(command, timeout, cwd=None, env=None):
    """(status, the output's first OUTPUT_KEPT bytes, whether it timed out) of a
    command whose standard output and error are one pipe; one past TIMEOUT is
    killed with its process group. However much it writes, the grader holds no
    more than that."""
    process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    kept = []

    def drain():
        size = 0
        while chunk := process.stdout.read1(1 << 16):
            if size < OUTPUT_KEPT:
                kept.append(chunk[:OUTPUT_KEPT - size])
            size += len(chunk)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    timed_out = False
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
        process.wait()
    # A process that left the group may still hold the pipe: it is not waited for.
    reader.join(5)
    return process.returncode, b"".join(kept), timed_out


def _run(command, cwd, env=None, box=None, deadline=None):
    """(status, output) of a command, in BOX when one is given; a time-out is a
    failure with its own line."""
    timeout = COMMAND_TIMEOUT if deadline is None else max(0.1, min(COMMAND_TIMEOUT, deadline - time.monotonic()))
    if box is not None:
        command, cwd, env = box.command(command, cwd=cwd, env={"TMPDIR": "/tmp", "LC_ALL": "C"}), None, None
    status, output, timed_out = run_bounded(command, timeout, cwd, env)
    text = output.decode(errors="replace")
    if timed_out:
        return 1, text + f"\nerror: timed out after {timeout:.0f} s\n"
    return status, text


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
    status, output = _run(command, str(Path(objects[0]).parent), None, box, deadline)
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


def _link_command(link, executable, variant, objects, out_file):
    """The kit's link command with the submission's objects in place of the
    placeholder libraries of the queues it has, before every library, and its
    output in the submission's folder."""
    replaced = {os.path.normpath(library) for queue, library in variant.libraries.items() if queue in objects}
    extra = [str(path) for queue in executable.placeholders if queue in objects for path in objects[queue]]
    extra += [str(path) for path in objects.get("others", [])] if extra else []
    command = []
    inserted = False
    args = iter(link)
    for arg in args:
        if arg == "-o":
            command += ["-o", str(out_file)]
            next(args)
            continue
        is_library = arg.endswith(".a") or arg.startswith("-l")
        if is_library and not inserted:
            command += extra
            inserted = True
        if os.path.normpath(os.path.join(executable.directory, arg)) in replaced:
            continue
        command.append(arg)
    if not inserted:
        command += extra
    return command


def build_submission(kit: Kit, folder, out, jobs=None, limits=None, headers=None, log_path=None,
                     deadline=None, kit_view=None) -> Build:
    """Compiles FOLDER's queue sources and links them with KIT into OUT, in the
    layout of a build with those sources. Errors are results, never exceptions.

    With LIMITS (sandbox.Limits) every command runs in one box that sees the
    system, FOLDER, the kit and HEADERS (interface_headers()) read-only and OUT
    alone writable; the log goes to LOG_PATH (default OUT/build.log), which
    should then lie outside OUT. DEADLINE (time.monotonic()) ends the build.
    KIT_VIEW, (copy, kit root), shows the box a copy of the kit at its path."""
    folder = Path(folder).resolve()
    out = Path(out).resolve()
    jobs = jobs or kit.jobs
    out.mkdir(parents=True, exist_ok=True)
    log_path = Path(log_path) if log_path else out / "build.log"
    sources = find_sources(folder)
    queues = sorted(sources.queues)
    if sources.problem:
        log_path.write_text(sources.problem + "\n")
        return Build(False, queues, sources.problem, str(log_path))
    if len(sources.others) + len(queues) > MOST_SOURCES:
        problem = f"more than {MOST_SOURCES} sources"
        log_path.write_text(problem + "\n")
        return Build(False, queues, problem, str(log_path))
    try:
        return _build(kit, folder, out, jobs, sources, queues, log_path, limits, headers, deadline,
                      kit_view or kit.root)
    except sandbox.SandboxError as error:
        log_path.write_text(f"{error}\n")
        return Build(False, queues, f"no box for the build: {error}", str(log_path))


def _build(kit, folder, out, jobs, sources, queues, log_path, limits, headers, deadline, kit_view) -> Build:
    objects_root = out / "obj"
    shutil.rmtree(objects_root, ignore_errors=True)
    (out / UNIT_TEST_INFO).unlink(missing_ok=True)
    for variant in kit.variants:
        for executable in variant.executables:
            (out / variant.prefix / executable.output).unlink(missing_ok=True)
            (out / variant.prefix / executable.output).parent.mkdir(parents=True, exist_ok=True)
        (objects_root / (variant.prefix or "sanitized")).mkdir(parents=True, exist_ok=True)
    # The linker's temporary files stay in this submission's folder.
    temporary = objects_root / "tmp"
    temporary.mkdir(parents=True)
    env = dict(os.environ, TMPDIR=str(temporary))
    box = None
    if limits is not None:
        box = sandbox.Box(dataclasses.replace(limits, file_size=min(limits.file_size, BUILD_FILE_SIZE)),
                          read_only=[folder, kit_view, headers], writable=[out])
    try:
        return _compile_and_link(kit, folder, out, jobs, sources, queues, log_path, box, headers, deadline, env,
                                 objects_root, temporary)
    finally:
        if box is not None:
            box.close()


def _compile_and_link(kit, folder, out, jobs, sources, queues, log_path, box, headers, deadline, env, objects_root,
                      temporary) -> Build:

    # Every source in each variant: (variant, group, source, command, object).
    compiles = []
    for variant in kit.variants:
        objects_dir = objects_root / (variant.prefix or "sanitized")
        groups = [(queue, sources.queues[queue]) for queue in queues] + [("others", path) for path in sources.others]
        for group, source in groups:
            language = "c" if source.suffix in C_SUFFIXES else "c++"
            obj = objects_dir / (source.name + ".o")
            template = variant.compile[language]
            if headers is not None:
                # The checkout's include folder is, in a box, the interface headers alone.
                template = ["-I" + str(headers) if arg == "-I" + str(PROJECT) else arg for arg in template]
            # A source is named by a path, so that no name is read as an option.
            command = template + ["-I", str(folder), "-o", str(obj), "-c", "./" + source.name]
            compiles.append((variant, group, command, obj))

    log = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda task: _run(task[2], folder, env, box, deadline), compiles))
        for (_, _, command, _), (status, output) in zip(compiles, results):
            log.append((command, str(folder), status, output))
        failed = [(command, status, output) for (_, _, command, _), (status, output) in zip(compiles, results)
                  if status != 0]
        if not failed:
            failed = check_objects(kit, [obj for _, _, _, obj in compiles], box, deadline, log)
        if not failed:
            links = []
            for variant in kit.variants:
                objects: Dict[str, List[Path]] = {}
                for task_variant, group, _, obj in compiles:
                    if task_variant is variant:
                        objects.setdefault(group, []).append(obj)
                for executable in variant.executables:
                    out_file = out / variant.prefix / executable.output
                    for link in executable.links:
                        links.append((_link_command(link, executable, variant, objects, out_file),
                                      executable.directory))
            results = list(pool.map(lambda task: _run(task[0], task[1], env, box, deadline), links))
            for (command, cwd), (status, output) in zip(links, results):
                log.append((command, cwd, status, output))
            failed = [(command, status, output) for (command, _), (status, output) in zip(links, results)
                      if status != 0]

    with open(log_path, "w") as log_file:
        for command, cwd, status, output in log:
            log_file.write(f"$ cd {shlex.quote(cwd)} && {shlex.join(command)}\n{output}")
            if status != 0:
                log_file.write(f"[exit status {status}]\n")
    shutil.rmtree(temporary, ignore_errors=True)
    warnings = compiler_warnings((output for (_, _, _, output) in log[:len(compiles)]), (folder, out, PROJECT))
    if failed:
        command, status, output = failed[0]
        error = first_error(output, (folder, out, PROJECT)) or f"{command[0]} ended with status {status}"
        # What a failed build wrote is of no use, and may be large.
        shutil.rmtree(objects_root, ignore_errors=True)
        return Build(False, queues, error, str(log_path), warnings)
    written = sum(path.stat().st_size for path in out.rglob("*") if path.is_file() and not path.is_symlink())
    if box is not None and written > box.limits.disk:
        error = f"the build wrote {written >> 20} MiB, more than the limit of {box.limits.disk >> 20} MiB"
        return Build(False, queues, error, str(log_path), warnings)
    if box is None:
        # A boxed build's folder is the submission's to write: the grader keeps its own facts.
        info = {"queues": queues, "environment": kit.test_environment}
        info_path = out / UNIT_TEST_INFO
        if info_path.parent.is_dir():
            info_path.write_text(json.dumps(info) + "\n")
    return Build(True, queues, None, str(log_path), warnings)


# --- the unit tests ---

TEST_RUN = re.compile(r"^\[ RUN      \] (\S+)$")
TEST_OK = "[       OK ] "
TEST_FAILED = "[  FAILED  ] "


def _failure_text(lines: List[str]) -> str:
    kept = [line for line in lines if line.strip()]
    return "\n".join(kept[:FAILURE_TEXT_LINES])


def parse_unit_tests(output: str, returncode: int, ending: Optional[str]) -> dict:
    """ran, failed and the first failure's text from a gtest run's output; a
    test that never finished (the run crashed or was stopped) has failed."""
    ran = 0
    failed: List[str] = []
    first_failure = None
    current = None
    since = []
    for line in output.splitlines():
        started = TEST_RUN.match(line)
        if started:
            ran += 1
            current, since = started.group(1), []
        elif current and (line.startswith(TEST_OK + current) or line.startswith(TEST_FAILED + current)):
            if line.startswith(TEST_FAILED):
                failed.append(current)
                if first_failure is None:
                    first_failure = f"{current}\n{_failure_text(since)}"
            current, since = None, []
        else:
            since.append(line)
    if current is not None or (returncode != 0 and not failed):
        name = current or "at exit"
        failed.append(name)
        text = _failure_text(since + ([ending] if ending else []))
        if first_failure is None:
            first_failure = f"{name}\n{text}".rstrip()
    return {"ran": ran, "failed": failed, "first_failure": first_failure}


def run_unit_tests(out, queues, timeout, limits=None, environment=None) -> dict:
    """The unit tests of the given queues through their interface, on the
    submission built into OUT, with the sanitizer options of the test suite
    (ENVIRONMENT, "NAME=VALUE" settings; by default those the build recorded).
    With LIMITS (sandbox.Limits) they run in a box that sees OUT alone, read-only."""
    out = Path(out).resolve()
    program = out / "tests" / "unit_tests"
    if not program.exists():
        raise FileNotFoundError(f"no unit tests: {program} was not built")
    patterns = [pattern for queue in sorted(queues) for pattern in UNIT_TEST_SUITES[queue]]
    if not patterns:
        return {"ran": 0, "failed": [], "first_failure": None}
    if environment is None:
        info_path = out / UNIT_TEST_INFO
        environment = json.loads(info_path.read_text())["environment"] if info_path.exists() else []
    settings = dict(setting.split("=", 1) for setting in environment)
    command = [str(program), "--gtest_color=no", "--gtest_filter=" + ":".join(patterns)]
    box = None
    if limits is not None:
        box = sandbox.Box(limits, read_only=[out])
        command, env = box.command(command, cwd="/tmp", env=settings), None
    else:
        env = dict(os.environ, **settings)
    try:
        returncode, output, timed_out = run_bounded(command, timeout, env=env)
    finally:
        if box is not None:
            box.close()
    ending = f"timed out after {timeout:g} s" if timed_out else None
    if ending is None and returncode < 0:
        try:
            ending = f"killed by {signal.Signals(-returncode).name}"
        except ValueError:
            ending = f"killed by signal {-returncode}"
    return parse_unit_tests(output.decode(errors="replace"), returncode, ending)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Build queue submissions you trust against a kit built once "
                                                 "(unboxed: queue_grade.py grades code you do not trust).")
    parser.add_argument("--work", required=True, help="folder of the kit (WORK/kit) and the builds (WORK/builds)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--unit-tests", action="store_true", help="run the unit tests of each built submission")
    parser.add_argument("--timeout", type=float, default=120, help="seconds the unit tests may take")
    parser.add_argument("submissions", nargs="+")
    args = parser.parse_args(argv)
    started = time.monotonic()
    try:
        kit = prepare_kit(args.work, args.jobs)
    except KitError as error:
        print(f"grade_build: {error}", file=sys.stderr)
        return 2
    print(f"kit {kit.root}: ready in {time.monotonic() - started:.1f} s")
    status = 0
    for submission in args.submissions:
        started = time.monotonic()
        out = Path(args.work) / "builds" / Path(submission).resolve().name
        build = build_submission(kit, submission, out)
        seconds = time.monotonic() - started
        queues = ",".join(build.queues) or "none"
        if not build.ok:
            status = 1
            print(f"{submission}: build failed in {seconds:.1f} s (queues: {queues}): {build.error} (log {build.log})")
            continue
        print(f"{submission}: built in {seconds:.1f} s into {out} (queues: {queues})")
        if args.unit_tests:
            result = run_unit_tests(out, build.queues, args.timeout)
            print(f"  unit tests: {result['ran']} ran, {len(result['failed'])} failed")
            if result["first_failure"]:
                status = 1
                print("  " + result["first_failure"].replace("\n", "\n  "))
    return status


if __name__ == "__main__":
    sys.exit(main())
