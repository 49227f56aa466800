#!/usr/bin/env python3
"""tools/queue_cost.py against this build's programs: no finding for the programs
against themselves, none for the sound C fixtures, the cost faults of the
fixtures found at the operation they slow down, and the programs it cannot
measure refused with the reason.

    cost_test.py --bin DIR [--fixture-build DIR] [unittest options]
    cost_test.py --bin DIR --fixture-build DIR --build-fixtures [CMAKE_ARG...]

With --fixture-build, the fixture queues built there with each cost fault (by
the second form, which empties it first) are measured; that needs this build's
programs to hold the project's own queues, which are then the reference.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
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
        # The reference is that of Fixtures: its figures are measured once for both.
        store = FIXTURE_BUILD and Fixtures.store_in(FIXTURE_BUILD)
        for kind in builds.PROGRAMS:
            with self.subTest(program=kind):
                findings, table = cost.measure(program(directory, kind), program(directory, kind), kind, 60, JOBS,
                                               store=store)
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


def profile(arcs):
    """A callgrind profile of {(caller, callee): inclusive Ir}, as read_profile reads it."""
    lines = ["events: Ir"]
    for (caller, callee), spent in arcs.items():
        lines += [f"fn={caller}", "0 1", f"cfn={callee}", "calls=1 0", f"0 {spent}"]
    return "\n".join(lines + ["totals: 99999", ""])


class Attribution(unittest.TestCase):
    """What a command cost: the calls made to a queue function from outside the
    queue's functions and the checks; the print's own gets count."""

    def test_calls_from_other_queue_functions_and_the_checks_are_left_out(self):
        cases = [  # (caller, callee, Ir, counted)
            ("main", "queue_insert", 1000, True),
            ("queue_insert", "queue_get", 300, False),
            ("queue_insert", "node_at", 250, False),
            ("node_at", "queue_get", 200, False),
            ("queue_watch::end(void*)", "queue_checks_end(queue_t*)", 450, False),
            ("queue_checks_end(queue_t*)", "check_queue_edges(queue_t*, check_finding*, bool)", 420, False),
            ("check_queue_edges(queue_t*, check_finding*, bool)", "queue_get", 400, False),
            ("queue_watch::print(queue_t*, void (*)(void*, int, void const*), void*)", "queue_get", 600, True),
            ("intq_watch::print(void (*)(void*, int, int), void*)", "intq_checks_item(int, int)", 130, False),
            ("intq_checks_item(int, int)", "intq_get", 120, True),
            ("intq_checks_begin(char, check_operation)", "intq_size", 40, False),
            ("main", "queue_clear", 900, True),
            ("queue_clear", "queue_clear", 50, False),
        ]
        total, arcs = cost.read_profile(profile({(caller, callee): spent for caller, callee, spent, _ in cases}))
        expected = {}
        for _, callee, spent, counted in cases:
            if counted:
                expected[callee] = expected.get(callee, 0) + spent
        self.assertEqual((total, cost.outer_costs(arcs)), (99999, expected))


class Store(unittest.TestCase):
    """The reference's figures kept in a file: measured once by comparisons that
    share it, even at the same time, and again for another reference."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="cost_test.")
        self.reference = program(programs_dir(BIN), "int")
        self.candidate = os.path.join(self.work, "queue-int")
        shutil.copy(self.reference, self.candidate)
        self.store = os.path.join(self.work, "store.json")
        self.runs = []
        real = cost.callgrind

        def counted(program, script, *rest, **options):
            self.runs.append((program, script))
            return real(program, script, *rest, **options)

        cost.callgrind = counted
        self.addCleanup(setattr, cost, "callgrind", real)

    def tearDown(self):
        shutil.rmtree(self.work)

    def reference_runs(self, reference=None):
        return [script for program, script in self.runs if program == (reference or self.reference)]

    def other_reference(self):
        """The reference with a byte more: another program, the same figures."""
        other = os.path.join(self.work, "other-queue-int")
        with open(self.reference, "rb") as source, open(other, "wb") as copy:
            copy.write(source.read() + b"\0")
        os.chmod(other, 0o755)
        return other

    def test_comparisons_that_share_the_store_measure_the_reference_once(self):
        other, tables = self.other_reference(), []
        threads = [threading.Thread(target=lambda r=reference: tables.append(
            cost.measure(r, self.candidate, "int", 60, JOBS, store=self.store)[1]))
            for reference in (self.reference, self.reference, other)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        scripts = self.reference_runs()
        self.assertTrue(scripts)
        self.assertEqual(len(scripts), len(set(scripts)), "a script of the reference ran twice")
        with open(self.store) as stored:
            self.assertEqual(len(json.load(stored)), 2, "the figures of one reference were lost")
        self.runs.clear()
        findings, table = cost.measure(self.reference, self.candidate, "int", 60, JOBS, store=self.store)
        self.assertEqual((findings, self.reference_runs()), ([], []))
        self.assertEqual(tables, [table] * 3)

    def test_another_reference_or_a_store_that_cannot_be_read_is_measured_again(self):
        other = self.other_reference()
        cost.compare_costs(self.reference, self.candidate, "int", 60, JOBS, store=self.store)
        with open(self.store) as stored:
            good = stored.read()
        key = next(iter(json.loads(good)))
        cases = [("another reference", good, other, 2),
                 ("not JSON", "{", self.reference, 1),
                 ("figures of no operation", json.dumps({key: {"figures": {}, "outputs": []}}), self.reference, 1)]
        for what, content, reference, entries in cases:
            with self.subTest(store=what):
                with open(self.store, "w") as stored:
                    stored.write(content)
                self.runs.clear()
                self.assertEqual(cost.compare_costs(reference, self.candidate, "int", 60, JOBS, store=self.store), [])
                self.assertTrue(self.reference_runs(reference))
                with open(self.store) as stored:
                    self.assertEqual(len(json.load(stored)), entries)

    def test_the_comparison_keeps_the_figures_in_the_file_it_is_given(self):
        done = subprocess.run([sys.executable, "-m", "queue_harness.compare_cli", "--reference", BIN,
                               "--candidate", BIN, "--programs", "int", "--scripts", "5",
                               # The limit of the other cases: at 10 s a loaded machine left the cost out.
                               "--timeout", "60", "--cost-reference", self.store],
                              capture_output=True, text=True, check=False,
                              env=dict(os.environ, PYTHONPATH=os.path.join(ROOT, "harness")))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertTrue(os.path.exists(self.store), done.stdout + done.stderr)
        with open(self.store) as stored:
            entry = next(iter(json.load(stored).values()))
        self.assertEqual(set(entry["figures"]), {operation.name for operation in cost.OPERATIONS})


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


def variant(queue_fault, intq_fault):
    """The folder name of a build of the fixtures."""
    return f"{queue_fault}-{intq_fault}"


def build_fixtures(folder):
    """Each build of FIXTURE_CASES in folder/variant(...)."""
    # Only the programs a case measures; the timed-out shared run is the sound queue-basic's.
    variants = [(variant(queue, intq), queue, intq, None, ["queue-" + kind for kind in kinds])
                for queue, intq, kinds, _ in FIXTURE_CASES]
    fixture_faults.build_each(folder, variants, ["-DQUEUE_UNDER_TEST_SANITIZE=OFF", *CMAKE_ARGS])


class Fixtures(unittest.TestCase):
    """The fixture queues built with each cost fault, against this build's programs."""

    @staticmethod
    def store_in(folder):
        # The reference is the same for every build: measured once, by whichever
        # part, run beside the others, comes to it first.
        return os.path.join(folder, "cost-reference.json")

    @classmethod
    def setUpClass(cls):
        if not FIXTURE_BUILD:
            raise unittest.SkipTest("no --fixture-build: this build's programs hold a queue under test")
        cls.store = cls.store_in(FIXTURE_BUILD)

    def programs(self, queue_fault, intq_fault):
        built = os.path.join(FIXTURE_BUILD, variant(queue_fault, intq_fault), "bin")
        self.assertTrue(os.path.isdir(built), f"{built}: the fixtures are not built (cost_test.py --build-fixtures)")
        return built

    def assert_found(self, queue_fault, intq_fault, kinds, operation):
        """The row of FIXTURE_CASES: OPERATION found in each of KINDS, or nothing found."""
        built = self.programs(queue_fault, intq_fault)
        for kind in kinds:
            with self.subTest(fault=queue_fault if kind != "basic" else intq_fault, program=kind):
                findings = cost.compare_costs(program(programs_dir(BIN), kind), program(built, kind), kind, 60,
                                              JOBS, store=self.store)
                self.assertEqual([f.operation for f in findings], [operation] if operation else [],
                                 "\n".join(f.describe() for f in findings))
                if operation:
                    # The figures at both lengths, for both programs.
                    function = ("intq_" if kind == "basic" else "queue_") + operation
                    self.assertRegex(findings[0].describe(),
                                     rf"^{operation}: [\d,]+ instructions at length 200, [\d,]+ at length "
                                     rf"2,000 \([\d.]+x, in {function}\); the reference: ([\d,]+ and [\d,]+ "
                                     rf"\([\d.]+x, (whole commands|in \w+)\)|{re.escape(cost.UNSEPARATED)})\n")

    def test_a_shared_run_that_times_out_leaves_its_operations_to_their_own_runs(self):
        candidate = program(self.programs("NO_FAULT", "NO_FAULT"), "basic")
        slow = cost.scripts("basic", cost.LENGTHS[-1])["rest"]
        alone, real = [], cost.callgrind

        def callgrind(measured, script, *rest, **options):
            if measured == candidate and script == slow:
                return "timed out"
            if measured == candidate:
                alone.append(script)
            return real(measured, script, *rest, **options)

        cost.callgrind = callgrind
        try:
            findings = cost.compare_costs(program(programs_dir(BIN), "basic"), candidate, "basic", 60, JOBS,
                                          store=self.store)
        finally:
            cost.callgrind = real
        self.assertEqual(findings, [])
        for length in cost.LENGTHS:
            own = cost.scripts("basic", length)
            for operation in cost.SHARED_RUNS["rest"]:
                self.assertIn(own[operation], alone, f"{operation} at length {length} not measured alone")


# A test of each build of the fixtures, so that ctest runs them side by side.
for case in FIXTURE_CASES:
    setattr(Fixtures, f"test_{case[3] or 'no'}_finding_of_{case[0].lower()}_and_{case[1].lower()}",
            lambda self, case=case: self.assert_found(*case))


def main():
    global BIN, FIXTURE_BUILD, CMAKE_ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--fixture-build")
    parser.add_argument("--build-fixtures", action="store_true",
                        help="only build the fixtures in --fixture-build, for the tests that name it to read")
    options, rest = parser.parse_known_args()
    BIN = os.path.abspath(options.bin)
    FIXTURE_BUILD = options.fixture_build and os.path.abspath(options.fixture_build)
    CMAKE_ARGS = [arg for arg in rest if arg.startswith("-D")]
    if options.build_fixtures:
        build_fixtures(FIXTURE_BUILD)
        return
    unittest.main(argv=[sys.argv[0]] + [arg for arg in rest if not arg.startswith("-D")], verbosity=2)


if __name__ == "__main__":
    main()
