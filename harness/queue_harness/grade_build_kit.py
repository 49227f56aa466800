"""The kit: the project built once with placeholder queues, and what its build recorded for relinking."""

import dataclasses
import fcntl
import hashlib
import json
import os
import shlex
import shutil
import subprocess
from pathlib import Path
from typing import Dict, List, Optional

from . import builds


PROJECT = Path(__file__).resolve().parents[2]
# Any sound queue of each language will do: the kit's commands for a C and a
# C++ queue source are those CMake gave these two.
PLACEHOLDER_SOURCES = {
    "queue": PROJECT / "harness" / "kit" / "queue.c",
    "intq": PROJECT / "basic" / "intq.cpp",
}
TARGETS_FILE = "queue_targets.json"
C_SUFFIXES = (".c",)
CXX_SUFFIXES = (".cc", ".cpp")
UNIT_TEST_INFO = Path("tests") / "unit_tests.json"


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


# --- the kit ---


def run_logged(command, log, cwd=None):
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
            if run_logged(configure, log) != 0:
                raise KitError(f"the kit's configuration failed; see {log_path}")
        if run_logged(["cmake", "--build", str(root), "-j", str(jobs)], log) != 0:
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
    if (root / builds.UNSANITIZED / TARGETS_FILE).exists():
        variants.append(_load_variant(root / builds.UNSANITIZED, builds.UNSANITIZED))
    environment = json.loads((root / TARGETS_FILE).read_text())["test_environment"]
    return Kit(str(root), jobs, variants, environment)
