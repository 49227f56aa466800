#!/usr/bin/env python3
"""Each fault of the fixture queues, one at a time, must be found by the comparison.

    fault_sweep.py --reference DIR --work DIR [--scripts N] [--max-commands M] [CMAKE_ARG...]

Configures one build in the work directory (emptied first) whose queues under
test are the C fixtures of tests/outside_queue/fixtures, through small wrappers
that pick the fault. The sound fixtures must agree with the reference programs
in DIR on every script; then each fault of faults.h, first in the generic queue
(looked for through queue-int, queue-str and queue-rec one by one) and then in
the integer value queue (through queue-basic), is built in turn (only the queue
and the programs are rebuilt) and the comparison must exit 1 with a shrunken
script of at most M commands (default 6). Prints one line per build with the length of the
shrunken script, and exits 1 when any of them fails.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(HERE, "fixtures")
COMPARE = os.path.join(ROOT, "tools", "queue_compare.py")
PROGRAMS = ["queue-int", "queue-str", "queue-rec", "queue-basic"]


def faults():
    """The fault names of faults.h, in their order, without the sound case."""
    with open(os.path.join(FIXTURES, "faults.h")) as header:
        names = re.findall(r"#define FIXTURE_(\w+) (\d+)", header.read())
    return [name for name, number in names if number != "0"]


def select(work, queue_fault, intq_fault):
    for queue, fault in (("queue", queue_fault), ("intq", intq_fault)):
        with open(os.path.join(work, "variant", f"{queue}_fault.h"), "w") as header:
            header.write(f"#define FIXTURE_FAULT FIXTURE_{fault}\n")
        # The wrapper's time stamp tells the build to compile it again.
        os.utime(os.path.join(work, "variant", f"{queue}_variant.c"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reference", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--scripts", type=int, default=1000)
    parser.add_argument("--max-commands", type=int, default=6)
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

    # Each generic fault is looked for through each of its three programs.
    cases = [("sound", "NO_FAULT", "NO_FAULT", ["int,str,rec,basic"])]
    cases += [(f"generic queue: {name}", name, "NO_FAULT", ["int", "str", "rec"]) for name in faults()]
    cases += [(f"integer value queue: {name}", "NO_FAULT", name, ["basic"]) for name in faults()]
    failures = 0
    for label, queue_fault, intq_fault, program_lists in cases:
        select(work, queue_fault, intq_fault)
        subprocess.run(["cmake", "--build", build, "-j", "4", "--target", *PROGRAMS], check=True,
                       stdout=subprocess.DEVNULL)
        for programs in program_lists:
            compared = subprocess.run([sys.executable, COMPARE, "--reference", options.reference, "--candidate",
                                       os.path.join(build, "bin"), "--programs", programs, "--scripts",
                                       str(options.scripts)], capture_output=True, text=True, check=False)
            shrunk = re.search(r"shortest script found: (\d+) command", compared.stdout)
            if label == "sound":
                good = compared.returncode == 0
                verdict = "agrees" if good else f"exit {compared.returncode}, expected 0"
            else:
                length = int(shrunk.group(1)) if shrunk else None
                good = compared.returncode == 1 and length is not None and length <= options.max_commands
                verdict = (f"found, shrunk to {length} commands" if good else
                           f"exit {compared.returncode}, shrunk to {length}; expected 1 and at most "
                           f"{options.max_commands} commands")
            print(f"{'ok  ' if good else 'FAIL'} {label} (queue-{programs}): {verdict}"
                  if label != "sound" else f"{'ok  ' if good else 'FAIL'} {label}: {verdict}", flush=True)
            if not good or label != "sound":
                for line in (compared.stdout + compared.stderr).splitlines():
                    print("     " + line)
            failures += not good
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
