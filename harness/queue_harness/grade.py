"""The grading of a folder of submissions: each one copied in, built, compared and unit-tested side by
side, each within its own time limit; one report of them all."""

import concurrent.futures
import fcntl
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import builds, grade_build, grade_build_intake, grade_build_kit, sandbox, unit_verdict
from .grade_progress import CLASSES, Progress

ROOT = str(grade_build_kit.PROJECT)
# The folder of this package, from which the comparison runs as a module of it.
HARNESS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNIT_TEST_TIME = 60  # seconds the unit tests of one submission may take; a hanging queue hangs them


class CannotGrade(Exception):
    """Something every submission needs is missing: the reference or the kit."""


def submissions_of(folder):
    """The submission folders by name, and the hidden ones (named with a dot
    first), which are listed as skipped. A symbolic link to a folder is a
    submission, to be refused."""
    try:
        names = sorted(entry.name for entry in os.scandir(folder) if entry.is_dir())
    except OSError as error:
        raise CannotGrade(f"cannot read {folder}: {error.strerror}") from None
    return ([os.path.join(folder, name) for name in names if not name.startswith(".")],
            [os.path.join(folder, name) for name in names if name.startswith(".")])


def shard_of(items, shard):
    """The K-th of N parts, every N-th item from the K-th, so that the parts differ
    in size by one at most."""
    if shard is None:
        return items
    index, count = shard
    return items[index - 1::count]


def build_reference(work, jobs):
    """The project's own programs and harness, in WORK/reference, built once; of
    gradings that share WORK (shards on one machine) one builds it and the others
    wait, then find it built. Its commands and their output go to WORK/reference.log."""
    build = os.path.join(work, "reference")
    os.makedirs(work, exist_ok=True)
    log_path = os.path.join(work, "reference.log")
    with open(os.path.join(work, "reference.lock"), "w") as lock, open(log_path, "a") as log:
        fcntl.flock(lock, fcntl.LOCK_EX)
        grade_build_kit.drop_if_foreign(build)
        record = os.path.join(work, "reference.manifest")
        if os.path.exists(build) and grade_build_kit.changed_since_built(build, record):
            shutil.rmtree(build)
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            configure = ["cmake", "-S", ROOT, "-B", build, "-DBUILD_TESTING=OFF", "-DQUEUE_HARNESS=ON",
                         "-DCMAKE_BUILD_TYPE=Release"]
            if grade_build_kit.run_logged(configure, log) != 0:
                raise CannotGrade(f"the reference does not configure (see {log_path}):\n{tail(log_path)}")
        if grade_build_kit.run_logged(["cmake", "--build", build, "-j", str(jobs)], log) != 0:
            raise CannotGrade(f"the reference does not build (see {log_path}):\n{tail(log_path)}")
        grade_build_kit.record_manifest(build, record)
    return os.path.join(build, "bin")


def tail(path):
    """The end of a log, where a build that failed says why."""
    with open(path, errors="replace") as file:
        return file.read()[-4000:]


def scripts_checked(path):
    """The scripts a running comparison has checked, from its progress file."""
    try:
        with open(path) as file:
            return int(file.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def scripts_planned(folder, scripts):
    """The scripts a submission's comparison will check: each of its queues'
    programs runs SCRIPTS."""
    found = grade_build_intake.find_sources(pathlib.Path(folder))
    return scripts * sum(len(builds.QUEUE_PROGRAMS[queue]) for queue in found.queues)


def new_entry(folder, index):
    return {"name": os.path.basename(folder), "path": os.path.abspath(folder), "index": index, "seconds": 0.0,
            "status": "graded", "error": None, "queues": [], "log": None, "comparison": None, "unit_tests": None,
            "warnings": None}


class Stopped(Exception):
    """The grading was interrupted (SIGINT or SIGTERM): what is not done is not graded."""


def grade_one(folder, index, kit, options, reference, workers, progress, stopping):
    """Copies in, builds and grades one submission; never raises for a fault of the
    submission. Gives its entry of the report.

    WORK/submissions/INDEX holds the copy (source/, read-only to every box), the
    build (build/, the one folder a box may write) and the grader's own files
    beside them, which no box sees."""
    started = time.monotonic()
    entry = new_entry(folder, index)
    deadline = started + options.time_limit
    home = os.path.join(options.work, "submissions", f"{index:04d}")
    boxed = os.path.join(options.stage, f"{index:04d}")
    for made in {home, boxed}:
        shutil.rmtree(made, ignore_errors=True)
        os.makedirs(made)
    source, out = os.path.join(boxed, "source"), os.path.join(boxed, "build")
    refused = grade_build_intake.copy_submission(folder, source)
    if refused:
        entry["status"], entry["error"] = "refused", refused
        return finish(entry, started, folder, options, progress)
    built = grade_build.build_submission(kit, source, out, jobs=workers, limits=options.limits,
                                         headers=options.headers, log_path=os.path.join(home, "build.log"),
                                         deadline=deadline, kit_view=options.kit_view)
    entry["queues"], entry["log"] = sorted(built.queues), built.log
    if built.warnings:
        entry["warnings"] = {"count": len(built.warnings), "first": built.warnings[0]}
    if stopping.is_set():
        raise Stopped
    if not built.ok:
        entry["status"] = "build failed" if built.queues else "nothing to grade"
        entry["error"] = built.error
        if time.monotonic() > deadline:
            entry["status"], entry["error"] = "time limit", f"not graded within {options.time_limit:g} s"
        return finish(entry, started, folder, options, progress)
    programs = [p for p in builds.PROGRAMS if any(p in builds.QUEUE_PROGRAMS[q] for q in built.queues)]
    compared = os.path.join(home, "compare.json")
    command = [sys.executable, "-m", "queue_harness.compare_cli", "--reference", reference, "--candidate", os.path.join(out, "bin"),
               "--programs", ",".join(programs),
               "--scripts", str(options.scripts), "--seed", options.seed, "--timeout", f"{options.timeout:g}",
               "--jobs", str(workers), "--json", compared, "--remember", os.path.join(options.failures, entry["name"])]
    # The reference's outcomes, made by the first comparison and read by the rest,
    # those of other shards with the same build cache too: the folder is the
    # grader's alone, which no box sees.
    command += ["--reference-outcomes", os.path.join(options.build_cache, "reference-outcomes.pickle")]
    if options.limits is not None:
        command += ["--sandbox", json.dumps(options.limits.to_dict())]
    if options.no_cost:
        command.append("--no-cost")
    else:
        # The reference's cost figures, measured by the first comparison of the
        # gradings that share the build cache.
        command += ["--cost-reference", os.path.join(options.build_cache, "cost-reference.json")]
    tally = os.path.join(home, "progress")
    command += ["--progress-file", tally]
    # What a comparison that is killed leaves in its temporary folder goes with this one.
    scratch = os.path.join(home, "tmp")
    os.makedirs(scratch)
    with open(os.path.join(home, "compare.txt"), "w") as printed_file:
        process = subprocess.Popen(command, stdout=printed_file, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   start_new_session=True, env=dict(os.environ, TMPDIR=scratch, PYTHONPATH=HARNESS))
        try:
            while process.poll() is None:
                if stopping.is_set():
                    raise Stopped
                if time.monotonic() > deadline:
                    entry["status"] = "time limit"
                    entry["error"] = f"not graded within {options.time_limit:g} s"
                    break
                try:
                    process.wait(0.2)
                except subprocess.TimeoutExpired:
                    pass
                progress.update(entry["name"], scripts_checked(tally))
        finally:
            end_comparison(process)
            shutil.rmtree(scratch, ignore_errors=True)
    with open(os.path.join(home, "compare.txt"), errors="replace") as printed_file:
        printed = printed_file.read()
    if entry["status"] == "graded":
        try:
            with open(compared) as results:
                entry["comparison"] = json.load(results)
        except (OSError, ValueError):
            entry["status"] = "comparison failed"
            entry["error"] = (printed.strip().splitlines() or [f"status {process.returncode}"])[-1]
    if entry["status"] == "graded" and not options.no_unit_tests:
        left = deadline - time.monotonic()
        if left <= 0:
            entry["status"], entry["error"] = "time limit", f"not graded within {options.time_limit:g} s"
        else:
            entry["unit_tests"] = run_unit_tests(out, built.queues, min(left, UNIT_TEST_TIME), kit, options,
                                                 workers)
    if stopping.is_set():
        raise Stopped
    return finish(entry, started, folder, options, progress)


def run_unit_tests(out, queues, timeout, kit, options, workers):
    """The verdict of a submission's unit tests, each test's trace against the
    kit's (options.unit_reference), each test run in the submission's box."""
    box = sandbox.Box(options.limits, read_only=[out]) if options.limits is not None else None
    try:
        launch = (lambda argv, env: box.command(argv, cwd="/tmp", env=env)) if box else None
        return unit_verdict.run_unit_tests(kit_unit_tests(kit), os.path.join(out, "tests", "unit_tests"), queues,
                                           timeout, launch, reference=options.unit_reference,
                                           environment=kit.test_environment, jobs=workers)
    finally:
        if box is not None:
            box.close()


def kit_unit_tests(kit):
    return os.path.join(kit.root, "tests", "unit_tests")


def end_comparison(process):
    """A comparison that is still running is asked to stop, then killed with its group."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except OSError:
        pass
    process.wait()


def finish(entry, started, folder, options, progress):
    entry["seconds"] = round(time.monotonic() - started, 2)
    progress.finished(entry, scripts_planned(folder, options.scripts),
                      entry["comparison"].get("checked", 0) if isinstance(entry["comparison"], dict) else 0)
    return entry


def grade_safely(folder, index, kit, options, reference, workers, progress, stopping):
    """A submission's entry; a fault of the grader itself on one submission is that
    submission's row, so that the others are still graded; one not done when the
    grading was stopped is marked interrupted."""
    if stopping.is_set():
        entry = new_entry(folder, index)
        entry["status"], entry["error"] = "interrupted", "not graded: the grading was stopped"
        return entry
    try:
        return grade_one(folder, index, kit, options, reference, workers, progress, stopping)
    except Stopped:
        entry = new_entry(folder, index)
        entry["status"], entry["error"] = "interrupted", "the grading was stopped while it was graded"
        return entry
    except Exception as error:  # noqa: BLE001, any fault: the row says what it was
        entry = new_entry(folder, index)
        entry["status"], entry["error"] = "grading failed", f"{type(error).__name__}: {error}"
        progress.finished(entry, scripts_planned(folder, options.scripts), 0)
        return entry


def lock_work(work):
    """Holds WORK for this grading alone; a second grading of the same WORK stops
    at once and says so. The lock lasts as long as the process."""
    os.makedirs(work, exist_ok=True)
    lock = open(os.path.join(work, "grading.lock"), "a+")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        lock.seek(0)
        holder = lock.read().strip() or "another process"
        lock.close()
        raise CannotGrade(f"{work} is in use by another grading ({holder}); wait for it to end, or give "
                          "another --work") from None
    lock.truncate(0)
    lock.write(f"pid {os.getpid()}\n")
    lock.flush()
    return lock


def stage_boxes(options, kit):
    """Where the boxes' folders lie (options.stage): WORK/submissions when the
    box's user can reach it and the kit, else a folder of the system's temporary
    space, with a copy of the kit (options.kit_view, the kit as a box sees it) and
    the interface headers (options.headers)."""
    options.stage = os.path.join(options.work, "submissions")
    options.kit_view, options.headers, options.temporary_stage = None, None, None
    if options.limits is None:
        return
    os.makedirs(options.stage, exist_ok=True)
    if not sandbox.reachable(options.stage) or not sandbox.reachable(kit.root):
        options.temporary_stage = tempfile.mkdtemp(prefix="queue-grade-", dir="/var/tmp" if os.path.isdir(
            "/var/tmp") else None)
        os.chmod(options.temporary_stage, 0o711)
        options.stage = os.path.join(options.temporary_stage, "submissions")
        copy = os.path.join(options.temporary_stage, "kit")
        shutil.copytree(kit.root, copy, symlinks=True, copy_function=link_or_copy)
        options.kit_view = (copy, kit.root)
        os.makedirs(options.stage)
    options.headers = grade_build_intake.interface_headers(os.path.dirname(options.stage))


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def grade(options, stopping):
    folders, hidden = submissions_of(options.submissions)
    folders = shard_of(folders, options.shard)
    if not folders:
        raise CannotGrade(f"no submission folders in {options.submissions}" +
                          (f" for shard {options.shard[0]}/{options.shard[1]}" if options.shard else ""))
    options.lock = lock_work(options.work)
    started = time.monotonic()
    reference = options.reference or build_reference(options.build_cache, options.jobs)
    kit = grade_build_kit.prepare_kit(options.build_cache, options.jobs)
    stage_boxes(options, kit)
    options.unit_reference = None
    if not options.no_unit_tests:
        try:
            options.unit_reference = unit_verdict.reference_runs(kit_unit_tests(kit), ("queue", "intq"),
                                                                 environment=kit.test_environment,
                                                                 jobs=options.jobs)
        except unit_verdict.ReferenceFailed as error:
            raise CannotGrade(f"the kit's unit tests fail: {error}") from None
    # Side by side as many as there are jobs, each comparison with a share of them.
    side_by_side = max(1, min(options.jobs, len(folders)))
    workers = max(1, options.jobs // side_by_side)
    progress = Progress(folders, sum(scripts_planned(folder, options.scripts) for folder in folders),
                        sys.stderr.isatty())
    all_folders, _ = submissions_of(options.submissions)
    with concurrent.futures.ThreadPoolExecutor(max_workers=side_by_side) as pool:
        entries = list(pool.map(lambda folder: grade_safely(folder, all_folders.index(folder), kit, options,
                                                            reference, workers, progress, stopping), folders))
    progress.close()
    if options.temporary_stage:
        shutil.rmtree(options.temporary_stage, ignore_errors=True)
    return {"tool": "queue_grade", "seed": options.seed, "scripts": options.scripts, "timeout": options.timeout,
            "shard": f"{options.shard[0]}/{options.shard[1]}" if options.shard else None,
            "sandbox": options.limits is not None, "interrupted": stopping.is_set(),
            "skipped": [os.path.basename(folder) for folder in hidden],
            "seconds": round(time.monotonic() - started, 2), "classes": CLASSES, "submissions": entries}
