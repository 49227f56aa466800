"""The build of queue submissions against drivers built once: each submission compiled alone and
linked with the kit.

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
import json
import os
import re
import shlex
import shutil
import sys
import time
from pathlib import Path
from typing import Dict, List, Optional
from . import sandbox

from .grade_build_intake import MOST_SOURCES, find_sources
from .grade_build_kit import C_SUFFIXES, Kit, KitError, PROJECT, UNIT_TEST_INFO, prepare_kit
from .grade_build_objects import check_objects
from .grade_build_run import BUILD_FILE_SIZE, run_step
from .grade_build_tests import run_unit_tests


@dataclasses.dataclass
class Build:
    ok: bool
    queues: List[str]
    error: Optional[str]
    log: Optional[str]
    warnings: List[str] = dataclasses.field(default_factory=list)  # the compilers' warnings, each once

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
        results = list(pool.map(lambda task: run_step(task[2], folder, env, box, deadline), compiles))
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
            results = list(pool.map(lambda task: run_step(task[0], task[1], env, box, deadline), links))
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
