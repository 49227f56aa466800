#!/usr/bin/env python3
"""Each fault of the fixture queues, one at a time, must be found by the comparison
and named by its class.

    fault_sweep.py --reference DIR --work DIR [--scripts N (500)] [--max-commands M]
                   [--timeout SECONDS] [--only NAME,...] [CMAKE_ARG...]

Configures one build in the work directory (emptied first) whose queues under
test are the C fixtures of tests/outside_queue/fixtures, through small wrappers
that pick the fault. The sound fixtures must agree with the reference programs
in DIR on every script. Then each fault of faults.h, a line

    #define FIXTURE_<NAME> <number> /* <class> | <queues> | <what it does> */

is built in turn (only the queue, the programs and the harness are rebuilt) and
looked for in the programs of each of its queues (queue: queue-int, queue-str
and queue-rec; intq: queue-basic). The comparison must exit 1 and report, for
each of those programs, a difference whose headline names the fault's class,
with a shrunk script of at most M commands (default 10; no bound for the
classes long queue and cost). Prints one line per fault and queue with the
shortest script and the time the comparison took, then the headline and the
script of each report found, and exits 1 when any fails.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(HERE, "fixtures")
COMPARE = os.path.join(ROOT, "tools", "queue_compare.py")
TARGETS = ["queue-int", "queue-str", "queue-rec", "queue-basic"]
QUEUE_PROGRAMS = {"queue": ["int", "str", "rec"], "intq": ["basic"]}
UNBOUNDED = ("long queue", "cost")
FAULT_LINE = re.compile(r"^#define FIXTURE_(\w+) (\d+) /\* ([a-z -]+?) \| ([a-z ]+?) \| (.*?) \*/$", re.MULTILINE)


def faults():
    """(name, class, queues, what) of each fault of faults.h, in their order."""
    with open(os.path.join(FIXTURES, "faults.h")) as header:
        return [(name, kind, queues.split(), what) for name, _, kind, queues, what in FAULT_LINE.findall(header.read())]


def select(work, queue_fault, intq_fault):
    for queue, fault in (("queue", queue_fault), ("intq", intq_fault)):
        with open(os.path.join(work, "variant", f"{queue}_fault.h"), "w") as header:
            header.write(f"#define FIXTURE_FAULT FIXTURE_{fault}\n")
        # The wrapper's time stamp tells the build to compile it again.
        os.utime(os.path.join(work, "variant", f"{queue}_variant.c"))


def reports(stdout):
    """{program: [(class, headline, commands or None, script line)]} of a
    comparison's output."""
    found = {}
    lines = stdout.splitlines() + [""] * 3
    for number, line in enumerate(lines):
        headline = re.match(r"^queue-(\w+): ([a-z -]+): ", line)
        if not headline:
            continue
        length = re.match(r"^shortest script found: (\d+) command", lines[number + 1])
        found.setdefault(headline.group(1), []).append((headline.group(2), line,
                                                        int(length.group(1)) if length else None,
                                                        lines[number + 3].strip()))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reference", required=True)
    parser.add_argument("--work", required=True)
    # The faults show within the first scripts of the comparison's 1000; long
    # queues of over 1000 elements come a few in every 500.
    parser.add_argument("--scripts", type=int, default=500)
    parser.add_argument("--max-commands", type=int, default=10)
    # A fixture that never ends costs a whole limit for each test of a shrink step.
    parser.add_argument("--timeout", default="2")
    parser.add_argument("--only", default="", help="comma-separated fault names")
    options, cmake_args = parser.parse_known_args()

    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "variant"))
    for queue in ("queue", "intq"):
        with open(os.path.join(work, "variant", f"{queue}_variant.c"), "w") as wrapper:
            wrapper.write(f'#include "{queue}_fault.h"\n#include "{queue}.c"\n')
    select(work, "NO_FAULT", "NO_FAULT")
    build = os.path.join(work, "build")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DBUILD_TESTING=OFF",
                    f"-DQUEUE_SOURCES={work}/variant/queue_variant.c",
                    f"-DINTQ_SOURCES={work}/variant/intq_variant.c", f"-DQUEUE_INCLUDE_DIRS={FIXTURES}",
                    *cmake_args], check=True, stdout=subprocess.DEVNULL)
    targets = TARGETS + (["with-failing-alloc"] if "with-failing-alloc" in subprocess.run(
        ["cmake", "--build", build, "--target", "help"], capture_output=True, text=True).stdout else [])

    only = {name for name in options.only.split(",") if name}
    cases = [("sound", "NO_FAULT", "NO_FAULT", None, ["int", "str", "rec", "basic"])]
    for name, kind, queues, _ in faults():
        if only and name not in only:
            continue
        for queue in queues:
            cases.append((name, name if queue == "queue" else "NO_FAULT", name if queue == "intq" else "NO_FAULT",
                          kind, QUEUE_PROGRAMS[queue]))
    failures = 0
    for name, queue_fault, intq_fault, kind, programs in cases:
        select(work, queue_fault, intq_fault)
        subprocess.run(["cmake", "--build", build, "-j", "4", "--target", *targets], check=True,
                       stdout=subprocess.DEVNULL)
        started = time.monotonic()
        compared = subprocess.run([sys.executable, COMPARE, "--reference", options.reference, "--candidate",
                                   os.path.join(build, "bin"), "--programs", ",".join(programs), "--scripts",
                                   str(options.scripts), "--timeout", options.timeout,
                                   *([] if kind == "cost" else ["--no-cost"])],
                                  capture_output=True, text=True, check=False)
        elapsed = time.monotonic() - started
        if kind is None:
            good = compared.returncode == 0
            print(f"{'ok  ' if good else 'FAIL'} sound fixtures: "
                  f"{'agree' if good else f'exit {compared.returncode}, expected 0'} ({elapsed:.0f} s)", flush=True)
        else:
            found = reports(compared.stdout)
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
                bounded = kind in UNBOUNDED or (length is not None and length <= options.max_commands)
                good = good and bounded
                verdicts.append(f"queue-{program}: {length} command{'s' * (length != 1)}" +
                                ("" if bounded else f", more than {options.max_commands}"))
            queue = "intq" if queue_fault == "NO_FAULT" else "queue"
            print(f"{'ok  ' if good else 'FAIL'} {name} ({kind}, {queue}): {'; '.join(verdicts)} ({elapsed:.0f} s)",
                  flush=True)
            if good:
                print("\n".join(shown), flush=True)
        if not good:
            for line in (compared.stdout + compared.stderr).splitlines():
                print("     " + line)
        failures += not good
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
