"""Grade a folder of queue implementations against the project's own queues.

    queue_grade.py SUBMISSIONS [--reference DIR] [--work DIR] [--build-cache DIR]
                   [--out DIR] [--failures DIR] [--scripts N] [--seed S] [--timeout SECONDS]
                   [--time-limit SECONDS] [--jobs J] [--shard K/N] [--no-cost]
                   [--no-unit-tests]
    queue_grade.py --merge REPORT.json... [--out DIR]
    queue_grade.py --merge JUNIT.xml... [--out DIR]

Each folder of SUBMISSIONS is one implementation: queue.c (or .cc, .cpp) for the
generic queue, intq.c (or .cc, .cpp) for the value queue, either or both, with
headers of its own; other sources in the folder are linked with both. The
drivers, the harness and the unit tests are built once (the kit, in the work
folder); each submission's sources alone are compiled and linked with them.
Then each submission is compared with the reference programs (every fault
class, tools/queue_compare.py) and its queues run the unit tests of their
interface. Submissions are built and graded side by side, each with a time limit
of its own; one that does not compile or link is a row with the first error.

The shrunk failing scripts of each submission are kept in FAILURES/<name>
(WORK/failures by default) and run first next time; the report says which old
failures now pass.

The report is a table on the terminal, and in --out (WORK/report by default)
table.txt, report.md, report.json, junit.xml and report.html. --shard K/N
grades the K-th of N equal parts of the submissions (by name), so that several
machines share a run; --merge joins the shards' report.json files (or their
junit.xml files) into one report. Shards on one machine, each with a --work of
its own, share one --build-cache: the first builds the kit and the reference
there, the others wait for it and reuse them.

Exit status 0 when every graded submission passes, 1 when any fails or does not
build, 2 when the grading cannot run.
"""

import argparse
import json
import os
import shutil
import signal
import sys
import threading

from . import (builds, grade_build_kit, grade_report, grade_report_files, grade_report_junit,
               grade_report_merge, grade_report_text, sandbox)
from .grade import CannotGrade, grade


def parse_shard(text):
    try:
        index, count = (int(part) for part in text.split("/"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not K/N") from None
    if not 1 <= index <= count:
        raise argparse.ArgumentTypeError(f"{text!r}: K must be 1 to N")
    return index, count


def merge(options):
    """The shards' reports (or JUnit files) as one."""
    texts = []
    for path in options.merge:
        with open(path) as file:
            texts.append(file.read())
    os.makedirs(options.out, exist_ok=True)
    if all(path.endswith(".xml") for path in options.merge):
        path = os.path.join(options.out, "junit.xml")
        with open(path, "w") as file:
            file.write(grade_report_junit.merge_junit(texts))
        print(f"queue_grade: {len(texts)} JUnit files merged into {path}")
        return None
    return grade_report_merge.merge([json.loads(text) for text in texts])


def usable_cpus():
    """The CPUs this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 4


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("submissions", nargs="?", help="the folder whose folders are the submissions")
    parser.add_argument("--reference", help="the reference programs (default: built in BUILD_CACHE/reference)")
    parser.add_argument("--work", default=".queue-grade",
                        help="the builds, reports and failures (default .queue-grade)")
    parser.add_argument("--build-cache", metavar="DIR",
                        help="the kit and the reference, built once for the gradings that share DIR (default WORK)")
    parser.add_argument("--out", help="the report's folder (default WORK/report)")
    parser.add_argument("--failures", help="remembered failures (default WORK/failures)")
    parser.add_argument("--scripts", type=int, default=1000, help="scripts per program (default 1000)")
    parser.add_argument("--seed", default="1", help="seed of the generated scripts (default 1)")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds one run may take (default 10)")
    parser.add_argument("--time-limit", type=float, default=900.0,
                        help="seconds one submission may take in all, its build included (default 900)")
    parser.add_argument("--jobs", type=int, default=usable_cpus(),
                        help="processes in all (default: the CPUs this process may use)")
    parser.add_argument("--shard", type=parse_shard, help="K/N: grade the K-th of N parts")
    parser.add_argument("--no-cost", action="store_true", help="leave out the comparison of costs")
    parser.add_argument("--no-unit-tests", action="store_true", help="leave out the unit tests")
    parser.add_argument("--no-sandbox", action="store_true",
                        help="run the submissions unboxed, as this user: only for code you trust")
    parser.add_argument("--memory", type=int, default=2048, metavar="MIB",
                        help="memory of one box, all its processes together (default 2048 MiB)")
    parser.add_argument("--processes", type=int, default=128, help="processes of one box at a time (default 128)")
    parser.add_argument("--disk", type=int, default=512, metavar="MIB",
                        help="what one box may write: its /tmp, a build, one file (default 512 MiB)")
    parser.add_argument("--merge", nargs="+", metavar="REPORT", help="merge shard reports instead of grading")
    options = parser.parse_args()
    if options.merge and options.submissions:
        parser.error("--merge takes reports, not a submissions folder")
    if not options.merge and not options.submissions:
        parser.error("the submissions folder is missing")
    options.out = options.out or os.path.join(options.work, "report")
    options.work = os.path.abspath(options.work)
    options.build_cache = os.path.abspath(options.build_cache or options.work)
    options.failures = os.path.abspath(options.failures or os.path.join(options.work, "failures"))
    if options.reference:
        options.reference = os.path.abspath(options.reference)
    options.limits = None
    if not options.merge and not options.no_sandbox:
        why = sandbox.unavailable()
        if why:
            print(f"queue_grade: refusing to run untrusted code unboxed: {why}", file=sys.stderr)
            return 2
        options.limits = sandbox.Limits(memory=options.memory << 20, processes=options.processes,
                                        cpu_seconds=max(1, int(options.time_limit)),
                                        file_size=options.disk << 20, disk=options.disk << 20)
    stopping = threading.Event()
    caught = []

    def stop(signum, _frame):
        caught.append(signum)
        stopping.set()
        sandbox.kill_all()

    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, stop)
    try:
        report = merge(options) if options.merge else grade(options, stopping)
    except (CannotGrade, grade_build_kit.KitError, ValueError) as error:
        print(f"queue_grade: {error}", file=sys.stderr)
        return 2
    finally:
        sandbox.kill_all()
        sandbox.remove_stale()
    if report is None:
        return 0
    written = grade_report_files.write_all(report, options.out)
    # Off a terminal (a log, a file) the table may be as wide as it needs.
    width = shutil.get_terminal_size().columns if sys.stdout.isatty() else 200
    print(grade_report_text.table(report, width=width, colour=sys.stdout.isatty()))
    print()
    for name, path in written.items():
        print(f"{name}: {path}")
    if caught:
        print(f"queue_grade: stopped by {builds.signal_name(-caught[0])}: the submissions not done are marked "
              "interrupted", file=sys.stderr)
        return 128 + caught[0]
    return 1 if any(row.failing() for row in grade_report.rows(report)) else 0
