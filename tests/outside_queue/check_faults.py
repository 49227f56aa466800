#!/usr/bin/env python3
"""The drivers' checks name each fault of the fixture queues that they are for.

    check_faults.py --work DIR [--one-per-class] [CMAKE_ARG...]

Configures one build in DIR (emptied first) whose queues under test are the C
fixtures of tests/outside_queue/fixtures, as fault_sweep.py builds them, and
builds each fault below in turn (only the programs are rebuilt). Each runs a
short script on one program, and its standard output, standard error and exit
status must be exactly the expected ones: the check's one line and status 105
for a broken invariant or callback protocol, and for a queue that crashes or
calls exit() every result line written before (a crash is SIGSEGV, or in a
sanitized build the sanitizer's report on the fixture's line). Prints one line
per case and exits 1 when any of them fails. With --one-per-class (or
QUEUE_ONE_FAULT_PER_CLASS=1) only the first case of each class that faults.h
gives its fault in its queue.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys

import fixture_faults
from queue_harness import builds  # on the path that fixture_faults puts

CHECK_FAILED = 105


# A crash: killed by SIGSEGV, or in a sanitized build, ended by the sanitizer's
# report, which names the fixture's line.
CRASH = "crash"


def check_line(number, text, what):
    return f"ERROR: queue check failed at command {number} ({text}): {what}\n"


# (fault, queue the fault is built into, program, script, stdout, stderr, status)
CASES = [
    ("CLEAR_KEEPS_COUNT", "queue", "queue-int", "a 1 a 2 c s",
     "QUEUE PUSH 1 RETURN VALUE 1\nQUEUE PUSH 2 RETURN VALUE 1\nQUEUE CLEAR\n",
     check_line(3, "c", "invariant: count is 2 but 0 nodes are reachable from head"), CHECK_FAILED),
    ("CLEAR_KEEPS_COUNT", "intq", "queue-basic", "a 1 a 2 c s",
     "QUEUE PUSH 1 RETURN VALUE 1\nQUEUE PUSH 2 RETURN VALUE 1\nQUEUE CLEAR\n",
     check_line(3, "c", "invariant: size is 2 after clear of a queue of 2"), CHECK_FAILED),
    ("POP_KEEPS_TAIL", "queue", "queue-str", "a x g a y p",
     "QUEUE PUSH 'x' RETURN VALUE 1\nQUEUE POP VALUE 'x'\n",
     check_line(2, "g", "invariant: tail is not null in an empty queue"), CHECK_FAILED),
    ("ERASE_PROBE_FIRST", "queue", "queue-rec", "a 1 x a 2 y r 2 y p",
     "QUEUE PUSH (1, 'x') RETURN VALUE 1\nQUEUE PUSH (2, 'y') RETURN VALUE 1\nQUEUE ERASE (2, 'y') RETURN VALUE 1\n",
     check_line(3, "r (2, 'y')", "callback protocol: comparator called with the probe first"), CHECK_FAILED),
    # The second call is stopped before it releases the element again.
    ("ERASE_DISPOSES_TWICE", "queue", "queue-int", "a 1 a 2 r 2 s",
     "QUEUE PUSH 1 RETURN VALUE 1\nQUEUE PUSH 2 RETURN VALUE 1\n",
     check_line(3, "r 2", "callback protocol: disposer called twice for one element"), CHECK_FAILED),
    ("CLEAR_SKIPS_DISPOSER", "queue", "queue-rec", "a 1 x c s",
     "QUEUE PUSH (1, 'x') RETURN VALUE 1\nQUEUE CLEAR\n",
     check_line(2, "c", "callback protocol: disposer not called for a removed element"), CHECK_FAILED),
    ("INSERT_TRIES_TAIL", "queue", "queue-int", "i 5 i 4 i 3 p",
     "QUEUE INSERT 5 RETURN VALUE 1\nQUEUE INSERT 4 RETURN VALUE 1\nQUEUE INSERT 3 RETURN VALUE 1\n",
     check_line(3, "i 3", "callback protocol: comparator not called head to tail, once for each element"),
     CHECK_FAILED),
    # The second release comes after the comparison of the element behind it.
    ("ERASE_DISPOSES_AFTER_WALK", "queue", "queue-int", "a 1 a 2 a 2 r 2 s",
     "QUEUE PUSH 1 RETURN VALUE 1\nQUEUE PUSH 2 RETURN VALUE 1\nQUEUE PUSH 2 RETURN VALUE 1\n"
     "QUEUE ERASE 2 RETURN VALUE 1\n",
     check_line(4, "r 2", "callback protocol: disposer called after the walk had moved on"), CHECK_FAILED),
    # The wrapper's first answer for a greater element is 2: the walk stops at the
    # head, short of the element not greater.
    ("INSERT_TESTS_FOR_ONE", "queue", "queue-int", "i 5 i 5 i 3 p",
     "QUEUE INSERT 5 RETURN VALUE 1\nQUEUE INSERT 5 RETURN VALUE 1\nQUEUE INSERT 3 RETURN VALUE 1\n",
     check_line(3, "i 3", "callback protocol: element placed before comparing up to the first element not greater"),
     CHECK_FAILED),
    ("COUNT_IN_16_BITS", "intq", "queue-basic", "a 1 " * (1 << 15) + "s",
     "QUEUE PUSH 1 RETURN VALUE 1\n" * (1 << 15),
     check_line(1 << 15, "a 1", "invariant: intq_size gives -32768"), CHECK_FAILED),
    # No walk of the checks falls between the last push and the print, which asks
    # get for the index past 2^16.
    ("GET_16_BIT_INDEX", "queue", "queue-int", "a 1 " * ((1 << 16) + 1) + "p s",
     "QUEUE PUSH 1 RETURN VALUE 1\n" * ((1 << 16) + 1)
     + "".join(f"QUEUE PRINT ITEM[{i}] = 1\n" for i in range(1 << 16)) + "QUEUE PRINT ITEM[65536] = 'NULL'\n",
     check_line((1 << 16) + 2, "p", "invariant: queue_get at the size - 1 does not give the tail's element"),
     CHECK_FAILED),
    ("ERASE_MISS_CRASHES", "queue", "queue-int", "a 1 a 2 p r 3 s",
     "QUEUE PUSH 1 RETURN VALUE 1\nQUEUE PUSH 2 RETURN VALUE 1\nQUEUE PRINT ITEM[0] = 1\nQUEUE PRINT ITEM[1] = 2\n",
     CRASH, CRASH),
    ("ERASE_MISS_CRASHES", "intq", "queue-basic", "a 1 a 2 p r 3 s",
     "QUEUE PUSH 1 RETURN VALUE 1\nQUEUE PUSH 2 RETURN VALUE 1\nQUEUE PRINT ITEM[0] = 1\nQUEUE PRINT ITEM[1] = 2\n",
     CRASH, CRASH),
    ("EMPTY_POP_EXITS", "queue", "queue-str", "a x g g a y",
     "QUEUE PUSH 'x' RETURN VALUE 1\nQUEUE POP VALUE 'x'\n", "", 1),
    ("EMPTY_POP_EXITS", "intq", "queue-basic", "a 7 g g a 8",
     "QUEUE PUSH 7 RETURN VALUE 1\nQUEUE POP VALUE 7\n", "", 1),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", required=True)
    fixture_faults.add_one_per_class_option(parser)
    options, cmake_args = parser.parse_known_args()

    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    # The fault sweep's way of building a fixture fault: a slot of its own.
    fixture_faults.make_slot(work, cmake_args)
    build = os.path.join(work, "build")

    cases = CASES
    if options.one_per_class:
        classes = {name: kinds for name, kinds, _ in fixture_faults.faults()}
        cases = fixture_faults.one_per_class(CASES, lambda case: [classes[case[0]][case[1]]])
    failures = 0
    built = None
    for fault, queue, program, script, stdout, stderr, status in cases:
        variant = (fault, "NO_FAULT") if queue == "queue" else ("NO_FAULT", fault)
        if variant != built:
            fixture_faults.select(work, *variant)
            subprocess.run(["cmake", "--build", build, "-j", "4", "--target", *builds.TARGETS], check=True,
                           stdout=subprocess.DEVNULL)
            built = variant
        run = subprocess.run([os.path.join(build, "bin", program)], input=script.encode(), capture_output=True,
                             timeout=10, check=False)
        got = (run.stdout.decode(errors="replace"), run.stderr.decode(errors="replace"), run.returncode)
        if status == CRASH:
            source = f"{queue}.c:"
            good = got[0] == stdout and (got[1:] == ("", -signal.SIGSEGV) or (got[2] != 0 and source in got[1]))
        else:
            good = got == (stdout, stderr, status)
        shown = script if len(script) <= 60 else f"{script[:20]}... ({len(script)} bytes)"
        print(f"{'ok  ' if good else 'FAIL'} {fault} ({program}, {shown!r}): "
              f"{'the lines before a crash' if status == CRASH else stderr.strip() or 'status ' + str(status)}",
              flush=True)
        if not good:
            print(f"     expected stdout {stdout[-300:]!r}\n     got      stdout {got[0][-300:]!r}\n"
                  f"     expected stderr {stderr!r}\n     got      stderr {got[1]!r}\n"
                  f"     expected status {status}, got {got[2]}")
        failures += not good
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
