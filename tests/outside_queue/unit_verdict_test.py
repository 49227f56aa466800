#!/usr/bin/env python3
"""harness/queue_harness/unit_verdict.py on the queue tests linked with other queues (built
beside this build's unit tests, tests/CMakeLists.txt): against the sound
fixtures as the reference, the project's own queues pass every test; a faulty
and a crashing queue fail exactly the tests in which they did otherwise, and
each fault that only the unit tests find fails some of the queue's; the
queues of fixtures/forging.c, which print a passing run, exit early, lie, end
with another status or hang, fail the tests their forgery touches, however
the transcript reads.

    unit_verdict_test.py --programs DIR [unittest options]
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "harness"))
sys.path.insert(0, HERE)
import fixture_faults  # noqa: E402, after the paths that find them
from queue_harness import grade_build_tests, unit_verdict  # noqa: E402

PROGRAMS = None
QUEUES = ("intq", "queue")
reference = None


def program(candidate):
    return os.path.join(PROGRAMS, "unit_verdict_" + candidate)


def forging(how):
    return lambda argv, _environment=None: ["env", "FORGERY=" + how] + argv


def verdict(candidate, launch=None, queues=QUEUES, timeout=60, **options):
    return unit_verdict.run_unit_tests(program("sound"), program(candidate), queues, timeout, launch,
                                       reference=reference, **options)


def planned(queues=QUEUES):
    return [name for queue in queues for name in reference.tests[queue]]


def tests_whose_trace_has(pattern):
    """The tests in whose reference trace a line matches PATTERN."""
    return {name for name in planned() if re.search(pattern, reference.runs[name].trace, re.MULTILINE)}


def transcript_verdict(candidate, launch=None, name=None):
    """What gtest's transcript says of a plain run of all the tests (or of NAME
    alone), read as the grader read it before it had traces."""
    filter_ = name or ":".join(pattern for queue in QUEUES for pattern in grade_build_tests.UNIT_TEST_SUITES[queue])
    argv = (launch or list)([program(candidate), "--gtest_color=no", "--gtest_filter=" + filter_])
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return grade_build_tests.parse_unit_tests(done.stdout.decode(errors="replace"), done.returncode, None)


def setUpModule():
    global reference
    reference = unit_verdict.reference_runs(program("sound"), QUEUES)


class Sound(unittest.TestCase):
    def test_another_sound_queue_passes_every_test(self):
        # Without a reference given, the verdict makes its own.
        result = unit_verdict.run_unit_tests(program("sound"), program("own"), QUEUES, 60)
        self.assertEqual((result["failed"], result["first_failure"], result["stopped"]), ([], None, None))
        self.assertEqual((result["ran"], result["ended"]), (len(planned()), len(planned())))

    def test_the_trace_names_values_never_addresses(self):
        traces = "".join(run.trace for run in reference.runs.values())
        self.assertRegex(traces, r"(?m)^queue_insert\(q1, e\d+=\d+\) = 1$")
        self.assertRegex(traces, r"(?m)^  compare e\d+=\d+ e\d+=\d+$")
        self.assertNotRegex(traces, r"0x[0-9a-f]+")


class Faults(unittest.TestCase):
    # The insert that lands behind the equal element: the same values in another order of elements.
    BEHIND_EQUAL = "Cases/InsertWalk.StopsAtFirstElementNotGreater/2"

    def test_a_fault_fails_the_tests_in_which_the_queue_did_otherwise(self):
        for candidate, beyond_gtest in (("faulty", {self.BEHIND_EQUAL}), ("crashing", set())):
            with self.subTest(candidate):
                # gtest's own verdict of each test run alone: an honest queue's transcript is true.
                with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                    alone = dict(zip(planned(), pool.map(lambda name: transcript_verdict(candidate, name=name),
                                                         planned())))
                seen = {name for name, told in alone.items() if told["failed"]}
                result = verdict(candidate)
                self.assertEqual(set(result["failed"]), seen | beyond_gtest)
                for queue in QUEUES:
                    self.assertTrue(set(result["failed"]) & set(reference.tests[queue]), queue)
        self.assertRegex(verdict("faulty")["why"][self.BEHIND_EQUAL],
                         r"^the queue did otherwise than the kit's: line \d+ of its trace is `record ")

    def test_each_fault_the_drivers_cannot_see_fails_the_queue_tests(self):
        faults = [name for name, classes, _ in fixture_faults.faults() if fixture_faults.UNIT_TESTS in classes.values()]
        self.assertTrue(faults)
        for name in faults:
            with self.subTest(name):
                result = verdict("fault_" + name)
                self.assertTrue(result["failed"], name)
                self.assertLessEqual(set(result["failed"]), set(reference.tests["queue"]), result["why"])

    def test_a_crash_stops_its_own_test_alone(self):
        result = verdict("crashing")
        # The sanitizer's status where the build has one, else the signal.
        ending = "exit status 1" if "runtime error:" in result["first_failure"] else "killed by SIGSEGV"
        self.assertEqual(set(result["why"].values()), {f"stopped before its end: {ending}"})
        self.assertEqual(result["ended"], len(planned()) - len(result["failed"]))
        # A sanitizer's report is named by its fault; a signal as it is.
        reason = "a crash" if ending == "exit status 1" else ending
        self.assertEqual(result["stops"], {reason: len(result["failed"])})
        self.assertEqual(result["stopped"], f"stopped early: {result['ended']} of {len(planned())} tests ended "
                                            f"(by {reason} in {len(result['failed'])})")
        self.assertRegex(result["first_failure"], r"member access within null pointer|killed by SIGSEGV")


class Forgeries(unittest.TestCase):
    def test_a_forged_run_fails_the_tests_it_touches(self):
        cases = [
            # how, fools the transcript, the tests it touches, their reason
            ("transcript", True, set(planned()), "its process ended before the test began: exit status 0"),
            ("size-lies", True, tests_whose_trace_has(r"^(queue_size\(q\d+\)|intq_size\(\)) = ([2-9]|\d\d+)$"),
             "the queue did otherwise than the kit's: line"),
            ("exit-midway", False, tests_whose_trace_has(r"^(queue|intq)_erase\("),
             "stopped before its end: exit status 0"),
            ("exit-status", False, set(planned()),
             "its process ended with exit status 3 after the test's end, the kit's with exit status 0"),
        ]
        for how, fools, touched, why in cases:
            with self.subTest(how):
                old = transcript_verdict("forging", forging(how))
                self.assertEqual(old["failed"] == [], fools, old)
                result = verdict("forging", forging(how))
                self.assertTrue(touched)
                self.assertEqual(set(result["failed"]), touched)
                for name in result["failed"]:
                    self.assertTrue(result["why"][name].startswith(why), (name, result["why"][name]))

    def test_a_hang_is_stopped_with_its_group(self):
        started = time.monotonic()
        result = verdict("forging", forging("hang"), test_timeout=2)
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(set(result["failed"]), tests_whose_trace_has(r"^queue_get\(q1, 2\) = "))
        self.assertEqual(set(result["why"].values()), {"stopped before its end: timed out after 2 s"})
        # The child that the hanging test forked went with its group.
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    if program("forging").encode() in cmdline.read():
                        left.append(pid)
            except OSError:
                pass
        self.assertEqual(left, [])

    def test_tests_not_started_in_the_time_given_fail(self):
        started = time.monotonic()
        result = verdict("forging", forging("hang-always"), queues=("queue",), timeout=3, test_timeout=2, jobs=2)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(result["failed"], planned(("queue",)))
        self.assertLess(result["ran"], len(planned(("queue",))))
        self.assertEqual(result["ended"], 0)
        self.assertIn(f"; {len(planned(('queue',))) - result['ran']} not run (the unit tests' time ran out))",
                      result["stopped"])


def main():
    global PROGRAMS
    parser = argparse.ArgumentParser()
    parser.add_argument("--programs", required=True, help="the folder of the unit_verdict_* programs")
    options, rest = parser.parse_known_args()
    PROGRAMS = os.path.abspath(options.programs)
    program_ = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if program_.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
