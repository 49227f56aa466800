#!/usr/bin/env python3
"""tools/queue_cost.py against this build's programs: no finding for the programs
against themselves, none for the sound C fixtures, the cost faults of the
fixtures found at the operation they slow down, and the programs it cannot
measure refused with the reason.

    cost_test.py --bin DIR [--fixture-build DIR [CMAKE_ARG...]] [unittest options]

With --fixture-build, the fixture queues are built there (emptied first) in
turn with each cost fault; that needs this build's programs to hold the
project's own queues, which are then the reference.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(ROOT, "tools", "queue_cost.py")
sys.path.insert(0, os.path.join(ROOT, "harness"))
from queue_harness import builds, cost  # noqa: E402, after the path that finds it

import fixture_faults  # noqa: E402, beside this test: the fixture builds whose fault it picks

BIN = None
FIXTURE_BUILD = None
CMAKE_ARGS = []
JOBS = 8  # callgrind runs at once


def programs_dir(bin_dir):
    """The programs callgrind can run: a sanitized build keeps unsanitized copies."""
    with open(os.path.join(bin_dir, "queue-int"), "rb") as program:
        sanitized = builds.sanitized(program.read())
    return os.path.dirname(builds.unsanitized_path(bin_dir, "queue-int")) if sanitized else bin_dir


def program(directory, kind):
    return os.path.join(directory, "queue-" + kind)


class Sound(unittest.TestCase):
    def test_the_programs_against_themselves_give_no_finding_and_show_every_operation(self):
        directory = programs_dir(BIN)
        for kind in builds.PROGRAMS:
            with self.subTest(program=kind):
                findings, table = cost.measure(program(directory, kind), program(directory, kind), kind, 60, JOBS)
                self.assertEqual(findings, [])
                rows = [line.split()[:2] for line in table]
                self.assertEqual(rows, [[operation.name, role] for operation in cost.OPERATIONS
                                        for role in ("candidate", "reference")])
                # The clear on the way out of the filling: one pass over all it queued,
                # where the program has a clear of its own.
                clear = {line.split()[1]: line for line in table if line.startswith("clear")}
                function = ("intq_" if kind == "basic" else "queue_") + "clear"
                pattern = (rf"[\d,]+ instructions at length 200, [\d,]+ at length 2,000 \((9\.\d|10\.\d)x, in "
                           rf"{function}\)$|^clear +\w+ +{re.escape(cost.UNSEPARATED)}$")
                for role in ("candidate", "reference"):
                    self.assertRegex(clear[role], pattern)


class Judging(unittest.TestCase):
    """The rule for a walk, clear's included, with the reference's figures and
    without them (a clear that has no function of its own)."""

    def test_a_walk_may_grow_three_times_a_pass_or_the_reference(self):
        clear = next(operation for operation in cost.OPERATIONS if operation.name == "clear")
        linear, quadratic = cost.Figures([47000, 470000], False), cost.Figures([120000, 10800000], False)
        for candidate, reference, found in [(linear, linear, False), (quadratic, linear, True),
                                            (quadratic, None, True), (linear, None, False),
                                            (quadratic, cost.Figures([1000, 90000], True), False)]:
            with self.subTest(candidate=candidate.costs, reference=reference and reference.costs):
                finding = cost.judge(clear, "int", candidate, reference, cost.LENGTHS)
                self.assertEqual(finding is not None, found, finding)
                if finding and reference is None:
                    self.assertIn(f"the reference: {cost.UNSEPARATED}", finding.describe())


class Unmeasurable(unittest.TestCase):
    """Each program that cannot be measured raises Unavailable, naming why."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="cost_test.")
        self.reference = program(programs_dir(BIN), "int")

    def tearDown(self):
        shutil.rmtree(self.work)

    def fake(self, name, content):
        path = os.path.join(self.work, name)
        with open(path, "wb") as fake:
            fake.write(content)
        os.chmod(path, 0o755)
        return path

    def test_each_cause_is_named(self):
        sanitized = self.fake("sanitized", b"#!/bin/sh\n# __asan_init\nexec " + self.reference.encode() + b"\n")
        text = self.fake("text", b"hello\n")
        cases = [(os.path.join(self.work, "missing"), r"no program .*missing"),
                 (sanitized, r"built with sanitizers.*unsanitized programs"),
                 (text, r"does not run under valgrind: it ends with exit status 127")]
        for candidate, reason in cases:
            with self.subTest(candidate=os.path.basename(candidate)):
                with self.assertRaisesRegex(cost.Unavailable, reason):
                    cost.compare_costs(self.reference, candidate, "int", 60)

    def test_without_valgrind_the_command_says_so_with_status_2(self):
        bare = os.path.join(self.work, "bare")
        os.mkdir(bare)
        done = subprocess.run([sys.executable, TOOL, "--reference", BIN, "--candidate", BIN, "--programs", "int"],
                              capture_output=True, text=True, env={"PATH": bare}, check=False)
        self.assertEqual((done.returncode, done.stdout), (2, ""))
        self.assertIn("queue_cost: valgrind is not installed", done.stderr)


# Each build of the fixtures: the fault in the generic and in the value queue,
# the programs measured, and the operation found slow (None: no finding).
FIXTURE_CASES = [
    ("NO_FAULT", "NO_FAULT", ["int", "str", "rec", "basic"], None),
    ("PUSH_WALKS", "PUSH_WALKS", ["int", "basic"], "push"),
    ("SIZE_COUNTS", "SIZE_COUNTS", ["str", "basic"], "size"),
    ("INSERT_BY_INDEX", "INSERT_BY_INDEX", ["rec", "basic"], "insert"),
    ("NO_FAULT", "ERASE_RESTARTS", ["basic"], "erase"),
    ("CLEAR_WALKS_FROM_HEAD", "CLEAR_WALKS_FROM_HEAD", ["int", "basic"], "clear"),
]


class Fixtures(unittest.TestCase):
    """The fixture queues built with each cost fault, against this build's programs."""

    @classmethod
    def setUpClass(cls):
        if not FIXTURE_BUILD:
            raise unittest.SkipTest("no --fixture-build: this build's programs hold a queue under test")
        shutil.rmtree(FIXTURE_BUILD, ignore_errors=True)
        fixture_faults.make_slot(FIXTURE_BUILD, ["-DQUEUE_UNDER_TEST_SANITIZE=OFF", *CMAKE_ARGS])
        cls.build = os.path.join(FIXTURE_BUILD, "build")

    def test_each_cost_fault_is_found_at_its_operation_and_the_sound_queues_give_none(self):
        for queue_fault, intq_fault, kinds, operation in FIXTURE_CASES:
            fixture_faults.select(FIXTURE_BUILD, queue_fault, intq_fault)
            subprocess.run(["cmake", "--build", self.build, "-j", "4", "--target",
                            *("queue-" + kind for kind in kinds)], check=True, stdout=subprocess.DEVNULL)
            for kind in kinds:
                with self.subTest(fault=queue_fault if kind != "basic" else intq_fault, program=kind):
                    findings = cost.compare_costs(program(programs_dir(BIN), kind),
                                                  program(os.path.join(self.build, "bin"), kind), kind, 60, JOBS)
                    self.assertEqual([f.operation for f in findings], [operation] if operation else [],
                                     "\n".join(f.describe() for f in findings))
                    if operation:
                        # The figures at both lengths, for both programs.
                        function = ("intq_" if kind == "basic" else "queue_") + operation
                        self.assertRegex(findings[0].describe(),
                                         rf"^{operation}: [\d,]+ instructions at length 200, [\d,]+ at length "
                                         rf"2,000 \([\d.]+x, in {function}\); the reference: ([\d,]+ and [\d,]+ "
                                         rf"\([\d.]+x, (whole commands|in \w+)\)|{re.escape(cost.UNSEPARATED)})\n")


def main():
    global BIN, FIXTURE_BUILD, CMAKE_ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--fixture-build")
    options, rest = parser.parse_known_args()
    BIN = os.path.abspath(options.bin)
    FIXTURE_BUILD = options.fixture_build and os.path.abspath(options.fixture_build)
    CMAKE_ARGS = [arg for arg in rest if arg.startswith("-D")]
    unittest.main(argv=[sys.argv[0]] + [arg for arg in rest if not arg.startswith("-D")], verbosity=2)


if __name__ == "__main__":
    main()
