#!/usr/bin/env python3
"""How the comparison finds a sanitized candidate's leaks without LeakSanitizer's
scan at the exit of every run, and how it makes the reference's outcomes once.

    leak_scan_test.py --bin DIR [--fixture-build DIR] [-DCMAKE_..._COMPILER=...] [unittest options]
    leak_scan_test.py --bin DIR --fixture-build DIR --build-fixtures [-DCMAKE_..._COMPILER=...]

Sanitized builds of the value queue fixture of the test's own (with
--fixture-build, those that the second form made there, or else its own), leaking a node
through the harness's allocator and past it (fixtures/unseen_nodes.c), is found
and named as LeakSanitizer names it; stand-in reference programs that log each
run show that a second comparison against the same reference makes none, and
that another reference, seed or time limit makes them again.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

import fixture_faults  # beside this test: the fixture builds; puts the harness on the path
from queue_harness import builds, reports, runs

TOOL = os.path.join(fixture_faults.ROOT, "tools", "queue_compare.py")
BIN = None
FIXTURE_BUILD = None
CMAKE_ARGS = []
NAMED = "1 block leaked, allocated in intq_insert (intq.c:135)"
SCRIPTS = 8  # of a comparison against the counted reference
LEAKING = b"i 1 "  # an insert into the empty queue, which leaks a node with the fault


def compare(reference, candidate, *options):
    done = subprocess.run([sys.executable, TOOL, "--reference", reference, "--candidate", candidate, "--no-cost",
                           "--memcheck-every", "0", *options], capture_output=True, text=True, timeout=600)
    return done


def variant(source, fault):
    """The folder of the build of the value queue fixture from SOURCE with FAULT."""
    return f"{source[:-2]}-{fault}"


# The builds of the cases below: the value queue's source and its fault.
VARIANTS = [("intq.c", "INSERT_EMPTY_LEAKS_NODE"), ("unseen_nodes.c", "INSERT_EMPTY_LEAKS_NODE"),
            ("unseen_nodes.c", "NO_FAULT")]
NO_SERVER = "no-fork-server"  # the linker has no --wrap


def build_fixtures(folder):
    """Each of VARIANTS, sanitized, in folder/NAME; folder/NO_SERVER alone where there is no fork server."""
    variants = [(variant(source, fault), "NO_FAULT", fault, {"intq": source}, None) for source, fault in VARIANTS]
    # In one slot: the variants differ in one source, and a sanitized build of the rest costs more than waiting.
    if fixture_faults.build_each(folder, variants, CMAKE_ARGS, ["queue-basic", "with-failing-alloc", "fork-server"],
                                 slots=1) is None:
        os.makedirs(folder)
        open(os.path.join(folder, NO_SERVER), "w").close()


class Leaks(unittest.TestCase):
    """The value queue fixture, sanitized, its nodes from the hook's allocator
    (intq.c) or past it (unseen_nodes.c), sound and with an insert into an empty
    queue that leaks a node."""

    @classmethod
    def setUpClass(cls):
        cls.temporary = None
        if FIXTURE_BUILD:
            cls.folder = FIXTURE_BUILD
        else:
            cls.folder = cls.temporary = tempfile.mkdtemp(prefix="leak-scan-")
            build_fixtures(cls.folder)
        if os.path.exists(os.path.join(cls.folder, NO_SERVER)):
            raise unittest.SkipTest("no fork server: the linker has no --wrap")
        if not os.path.isdir(cls.folder):
            raise AssertionError(f"{cls.folder}: the fixtures are not built (leak_scan_test.py --build-fixtures)")
        with open(os.path.join(cls.folder, variant(*VARIANTS[0]), "bin", "queue-basic"), "rb") as program:
            if not builds.sanitized(program.read()):
                raise unittest.SkipTest("the fixture build is not sanitized")

    @classmethod
    def tearDownClass(cls):
        if cls.temporary:
            shutil.rmtree(cls.temporary)

    def served(self, built, script, detail=False):
        """The outcome of the script through the fork server of the build BUILT, with nothing failing."""
        with tempfile.TemporaryDirectory() as directory:
            runner = runs.ForkServerRunner("queue-basic", 10, directory)
            try:
                return runner.run(runs.Side(built, "queue-basic"), runs.NONE_FAILING, script, detail)
            finally:
                runner.close()

    def test_a_leak_is_found_without_the_scan_at_exit_and_named_as_the_scan_names_it(self):
        # (source, fault, what a run without the scan at exit ends with, the headline's cause)
        cases = [
            # The harness counts the node: no scan at all.
            ("intq.c", "INSERT_EMPTY_LEAKS_NODE", ("with-failing-alloc: 1 blocks left allocated\n", 98, False), NAMED),
            # The harness sees no block left; the heap grew, so the run scans, and finds it.
            ("unseen_nodes.c", "INSERT_EMPTY_LEAKS_NODE", ("", runs.SANITIZER_STATUS, True), NAMED),
            # The heap as it was: nothing to scan, no leak found (its allocations
            # cannot be made to fail, which the comparison tells apart).
            ("unseen_nodes.c", "NO_FAULT", ("", 0, False), None),
        ]
        for source, fault, ending, cause in cases:
            with self.subTest(source=source, fault=fault):
                built = os.path.join(self.folder, variant(source, fault), "bin")
                got = self.served(built, LEAKING)
                self.assertEqual((got.stderr.decode(), got.status, bool(got.report)), ending, got.report)
                if cause is not None:
                    scanned = self.served(built, LEAKING, runs.LEAK_SCAN)
                    self.assertEqual(reports.memory_cause(scanned.report), ("leak", cause))
                # Script 1 of seed 1 inserts into an empty queue; a sound queue gets more.
                done = compare(BIN, built, "--programs", "basic", "--scripts", "2" if cause else "30", "--jobs", "4")
                headlines = [line for line in done.stdout.splitlines() if line.startswith("queue-basic: ")]
                self.assertIn(done.returncode, (0, 1), done.stderr)
                if cause is None:
                    self.assertEqual([line for line in headlines if line.startswith("queue-basic: leak: ")], [])
                    continue
                self.assertRegex(headlines[0], rf"^queue-basic: leak: {re.escape(cause)} \(script \d+ of seed 1\)$")
                # Steady: the reruns, without the scan, see the leak too.
                self.assertNotIn("does not behave the same every time", done.stdout)


# A reference program that logs each run before it becomes the real one: a
# shell's, whose start is a small part of Python's.
LOGGING = """#!/bin/sh
# {mark}
echo run >> {log}
exec {real} "$@"
"""


class ReferenceOutcomes(unittest.TestCase):
    """--reference-outcomes against a reference whose runs are counted."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="reference-outcomes-")
        self.addCleanup(shutil.rmtree, self.directory)
        self.log = os.path.join(self.directory, "runs.log")
        self.reference = os.path.join(self.directory, "reference")
        self.write_reference("first")
        self.store = os.path.join(self.directory, "outcomes.pickle")

    def write_reference(self, mark):
        harness = builds.harness_path(BIN)
        for path, real in ((os.path.join(self.reference, "bin", "queue-int"), os.path.join(BIN, "queue-int")),
                           (os.path.join(self.reference, "harness", "with-failing-alloc"), harness)):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as stand_in:
                stand_in.write(LOGGING.format(mark=mark, log=shlex.quote(self.log), real=shlex.quote(real)))
            os.chmod(path, 0o755)

    def runs_made(self, *options):
        """The reference's runs of one comparison, and what its JSON says of the store."""
        open(self.log, "w").close()
        report = os.path.join(self.directory, "compare.json")
        done = compare(os.path.join(self.reference, "bin"), BIN, "--programs", "int", "--scripts", str(SCRIPTS),
                       "--jobs", "2", "--reference-outcomes", self.store, "--json", report, *options)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(self.log) as log, open(report) as result:
            return len(log.readlines()), json.load(result)["reference_outcomes"]

    def test_a_second_comparison_makes_no_reference_run_and_another_reference_makes_them_again(self):
        if builds.harness_missing(BIN):
            self.skipTest(f"no harness beside {BIN}")
        made, store = self.runs_made()
        self.assertGreater(made, SCRIPTS)
        self.assertEqual(store["read"], 0)
        self.assertGreater(store["added"], 0)
        self.assertEqual(self.runs_made(), (0, {"read": store["added"], "added": 0}))
        # What the outcomes depend on, changed one at a time from a file of the
        # first reference's: each makes every run again, and keeps its own.
        for what, options, mark in (("seed", ["--seed", "2"], "first"), ("time limit", ["--timeout", "9"], "first"),
                                    ("reference", [], "second")):
            with self.subTest(changed=what):
                self.write_reference("first")
                self.runs_made()
                self.write_reference(mark)
                again, kept = self.runs_made(*options)
                self.assertEqual((again, kept["read"]), (made, 0))
                self.assertEqual(self.runs_made(*options)[0], 0)

    def test_a_file_that_is_not_a_store_is_made_again(self):
        with open(self.store, "wb") as file:
            file.write(b"not a pickle")
        made, store = self.runs_made()
        self.assertGreater(made, 0)
        self.assertEqual(self.runs_made()[0], 0)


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
