#!/usr/bin/env python3
"""Each fault of the fixture queues, one at a time, must be found by the comparison
and named by its class.

    fault_sweep.py --reference DIR --work DIR [--scripts N (500)] [--max-commands M]
                   [--timeout SECONDS] [--only NAME,...] [--one-per-class] [--shard K/N] [CMAKE_ARG...]

Configures --jobs builds (default 4) in the work directory (emptied first),
which build and compare faults side by side, whose queues under test are the C
fixtures of tests/outside_queue/fixtures, through small wrappers
that pick the fault. The sound fixtures must agree with the reference programs
in DIR on every script. Then each fault of faults.h, a line

    #define FIXTURE_<NAME> <number> /* <class> | <queues> | <what it does> */

(the class may be one per queue: `invariant (queue), output (intq)`)

is built in turn (only the queue, the programs and the harness are rebuilt) and
looked for in the programs of each of its queues (queue: queue-int, queue-str
and queue-rec; intq: queue-basic). The comparison must exit 1 and report, for
each of those programs, a difference whose headline names the fault's class,
with a shrunk script of at most M commands (default 10; no bound for the
classes long queue and cost, nor for a script still past 2^15 commands). A
fault of the class unit tests is one the drivers cannot see: the comparison
must agree, as with the sound fixtures; the unit tests' verdict on it is checked
by unit_verdict_test.py and graded by ci.sh. With --one-per-class (or
QUEUE_ONE_FAULT_PER_CLASS=1 in the environment) only the first fault of each
class in faults.h is swept. With --shard K/N only every N-th case from the K-th
is (the sound fixtures the first case), so that N sweeps side by side share the
work. Prints one line per fault and queue
with the shortest script and the time the comparison took, then the headline
and the script of each report found, and exits 1 when any fails.
"""

import argparse
import concurrent.futures
import os
import queue
import shutil
import subprocess
import sys
import time

import fixture_faults  # beside this script: the faults and the builds that pick one
from queue_harness import builds, grade, grade_cli, processes  # on the path that fixture_faults puts

COMPARE = os.path.join(fixture_faults.ROOT, "tools", "queue_compare.py")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reference", required=True)
    parser.add_argument("--work", required=True)
    # The faults show within the first scripts of the comparison's 1000; long
    # queues of over 1000 elements come a few in every 500.
    parser.add_argument("--scripts", type=int, default=500)
    parser.add_argument("--max-commands", type=int, default=fixture_faults.MAX_COMMANDS)
    # The comparison's own default: a hang waits it only a few times (its steps
    # are limited by the reference's pace), and a sound queue's width script,
    # side by side with the other slow tests in a CI lane, came near 2 s.
    parser.add_argument("--timeout", default="10")
    parser.add_argument("--only", default="", help="comma-separated fault names")
    parser.add_argument("--jobs", type=int, default=4, help="faults built and compared side by side (default 4)")
    fixture_faults.add_one_per_class_option(parser)
    parser.add_argument("--shard", type=grade_cli.parse_shard, help="K/N: sweep every N-th case from the K-th")
    options, cmake_args = parser.parse_known_args()

    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    slots = queue.Queue()
    targets = None
    for number in range(max(options.jobs, 1)):
        slot = os.path.join(work, f"slot{number}")
        targets = fixture_faults.make_slot(slot, cmake_args)
        slots.put(slot)

    only = {name for name in options.only.split(",") if name}
    cases = [("sound", "NO_FAULT", "NO_FAULT", None, list(builds.PROGRAMS))]
    listed = fixture_faults.faults()
    if options.one_per_class:
        listed = fixture_faults.one_per_class(listed, lambda fault: fault[1].values())
    for name, kinds, _ in listed:
        if only and name not in only:
            continue
        for fixture, kind in kinds.items():
            cases.append((name, name if fixture == "queue" else "NO_FAULT", name if fixture == "intq" else "NO_FAULT",
                          kind, builds.QUEUE_PROGRAMS[fixture]))
    cases = grade.shard_of(cases, options.shard)
    # Each comparison's share of the CPUs, beside the others.
    share = max(1, processes.usable_cpus() // max(options.jobs, 1))

    def run(case):
        """Builds the case's fault in a free slot and compares; gives the lines to print and whether it held."""
        name, queue_fault, intq_fault, kind, programs = case
        slot = slots.get()
        try:
            fixture_faults.select(slot, queue_fault, intq_fault)
            build = os.path.join(slot, "build")
            subprocess.run(["cmake", "--build", build, "-j", "4", "--target", *targets], check=True,
                           stdout=subprocess.DEVNULL)
            started = time.monotonic()
            compared = subprocess.run([sys.executable, COMPARE, "--reference", options.reference, "--candidate",
                                       os.path.join(build, "bin"), "--programs", ",".join(programs), "--scripts",
                                       str(options.scripts), "--timeout", options.timeout, "--jobs", str(share),
                                       *([] if kind == "cost" else ["--no-cost"])],
                                      capture_output=True, text=True, check=False)
            elapsed = time.monotonic() - started
        finally:
            slots.put(slot)
        lines = []
        if kind in (None, fixture_faults.UNIT_TESTS):
            good = compared.returncode == 0
            lines.append(f"{'ok  ' if good else 'FAIL'} "
                         f"{'sound fixtures' if kind is None else f'{name} ({kind}, queue): the programs'}: "
                         f"{'agree' if good else f'exit {compared.returncode}, expected 0'} ({elapsed:.0f} s)")
        else:
            found = fixture_faults.reports(compared.stdout)
            verdicts, shown = [], []
            good = compared.returncode == 1
            for program in programs:
                of_class = [report for report in found.get(program, []) if report[0] == kind]
                if not of_class:
                    verdicts.append(f"queue-{program}: no {kind} report")
                    good = False
                    continue
                _, headline, length, script = of_class[0]
                shown.append(f"     {headline}\n         {script[:200]}")
                bounded = fixture_faults.short_enough(kind, length, options.max_commands, headline)
                good = good and bounded
                verdicts.append(f"queue-{program}: " + ("found" if length is None else
                                                        f"{length} command{'s' * (length != 1)}") +
                                ("" if bounded else f", more than {options.max_commands}"))
            queue_name = "intq" if queue_fault == "NO_FAULT" else "queue"
            lines.append(f"{'ok  ' if good else 'FAIL'} {name} ({kind}, {queue_name}): {'; '.join(verdicts)} "
                         f"({elapsed:.0f} s)")
            if good:
                lines += shown
        if not good:
            lines += ["     " + line for line in (compared.stdout + compared.stderr).splitlines()]
        return lines, good

    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max(options.jobs, 1)) as pool:
        for lines, good in pool.map(run, cases):
            print("\n".join(lines), flush=True)
            failures += not good
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
