#!/usr/bin/env python3
"""tools/grade_build.py: submissions compiled alone and linked with a kit built
once give the programs that a CMake build of the same sources gives, the unit
tests of the queues they have, and for a broken one its first error.

    grade_build_test.py [--work DIR] [CMAKE_ARG...]

The kit and a CMake build of the fault's sources are kept in DIR (a temporary
folder by default), so a second run with the same DIR reuses them.
CMAKE_ARG (the compilers) go to both builds."""

import argparse
import concurrent.futures
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "outside_queue" / "fixtures"
sys.path.insert(0, str(ROOT / "harness"))
from queue_harness import grade_build, grade_build_kit, grade_build_tests  # noqa: E402

FAULT_LINE = "#define FIXTURE_FAULT FIXTURE_COUNT_NOT_KEPT\n"
# Erase behind the head, which the fault above gets wrong, for each program.
SCRIPTS = {
    "queue-int": [b"a 5 a 0x1F i 7 p g r 5 s q", b"a 1 a 2 a 3 r 2 s p"],
    "queue-str": [b"a x a y i z p r y s p"],
    "queue-rec": [b"i 1 a i 2 b a 3 c r 3 c s p"],
    "queue-basic": [b"a 5 i 3 a 9 r 9 s p g", b"a 4 a 0 i 7 r 0 s"],
}
GENERIC = ("queue-int", "queue-str", "queue-rec")


def fixture(name):
    return (FIXTURES / name).read_text()


def broken_line(text, line_number, addition):
    lines = text.splitlines(keepends=True)
    lines[line_number - 1] = lines[line_number - 1].rstrip("\n") + addition + "\n"
    return "".join(lines)


def without_queue_size(text):
    renamed = text.replace("int32_t queue_size(queue_t *queue)", "int32_t queue_size_of(queue_t *queue)")
    assert renamed != text, "the fixture's queue_size was not found"
    return renamed


# Each submission: its files, and which build gives each program's expected
# behaviour: "kit" (configured with the sound queue.c fixture and the
# project's intq.cpp) or "reference" (a CMake build of the faulty queue.c and
# the sound intq.c fixtures).
SUBMISSIONS = {
    "fixtures": ({"queue.c": fixture("queue.c"), "intq.c": fixture("intq.c"), "faults.h": fixture("faults.h")},
                 {"queue-int": "kit", "queue-str": "kit", "queue-rec": "kit", "queue-basic": "reference"}),
    "own": ({"queue.cpp": (ROOT / "queue" / "queue.cpp").read_text(),
             "intq.cpp": (ROOT / "basic" / "intq.cpp").read_text()},
            {"queue-int": "kit", "queue-str": "kit", "queue-rec": "kit", "queue-basic": "kit"}),
    "only-intq": ({"intq.c": fixture("intq.c"), "faults.h": fixture("faults.h")},
                  {"queue-int": "kit", "queue-basic": "reference"}),
    "fault": ({"queue.c": FAULT_LINE + fixture("queue.c"), "intq.c": fixture("intq.c"),
               "faults.h": fixture("faults.h")},
              {"queue-int": "reference", "queue-str": "reference", "queue-rec": "reference",
               "queue-basic": "reference"}),
    # A queue in two files, one of which finds its header on the include path.
    "split": ({"queue.c": without_queue_size(fixture("queue.c")), "faults.h": fixture("faults.h"),
               "size.c": "#include <split.h>\n\nint32_t queue_size(queue_t *queue) { return queue_size_of(queue); }\n",
               "split.h": "#include \"queue/queue.h\"\n\nint32_t queue_size_of(queue_t *queue);\n"},
              {"queue-int": "kit"}),
    "crash": ({"intq.c": "#define FIXTURE_FAULT FIXTURE_POP_READS_FREED_NODE\n" + fixture("intq.c"),
               "faults.h": fixture("faults.h")}, {}),
    "no-compile": ({"queue.c": broken_line(broken_line(fixture("queue.c"), 12, " oops"), 30, " again"),
                    "faults.h": fixture("faults.h")}, {}),
    "no-link": ({"queue.c": without_queue_size(fixture("queue.c")), "faults.h": fixture("faults.h")}, {}),
    "no-queue": ({"size.c": "int helper(void) { return 0; }\n", "notes.txt": "a queue comes later\n"}, {}),
}

work = None
cmake_args = []
kit = None
reference = None
builds = {}


def run(command, script):
    done = subprocess.run(command, input=script, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return done.stdout, done.stderr, done.returncode


def make_reference(folder):
    """A CMake build of the fault submission's sources, as its author would make it."""
    sources = work / "submissions" / "fault"
    if not (folder / "bin" / "queue-int").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(folder), "-DBUILD_TESTING=OFF",
                        f"-DQUEUE_SOURCES={sources}/queue.c", f"-DINTQ_SOURCES={sources}/intq.c", *cmake_args],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(folder), "-j", "4"], check=True, stdout=subprocess.DEVNULL)
    return folder


def setUpModule():
    global kit, reference
    started = time.monotonic()
    kit = grade_build_kit.prepare_kit(work, 4, cmake_args)
    print(f"kit ready in {time.monotonic() - started:.1f} s", file=sys.stderr)
    submissions = work / "submissions"
    shutil.rmtree(submissions, ignore_errors=True)
    for name, (files, _) in SUBMISSIONS.items():
        (submissions / name).mkdir(parents=True)
        for file_name, text in files.items():
            (submissions / name / file_name).write_text(text)
    reference = make_reference(work / "reference")

    # Side by side, as the grader builds them.
    def build(name):
        started = time.monotonic()
        result = grade_build.build_submission(kit, submissions / name, work / "builds" / name, jobs=2)
        return name, result, time.monotonic() - started

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, result, seconds in pool.map(build, SUBMISSIONS):
            builds[name] = result
            print(f"{name}: built in {seconds:.1f} s", file=sys.stderr)


class Builds(unittest.TestCase):
    def test_outcome_queues_and_first_error(self):
        cases = [
            ("fixtures", True, ["intq", "queue"], None),
            ("own", True, ["intq", "queue"], None),
            ("only-intq", True, ["intq"], None),
            ("fault", True, ["intq", "queue"], None),
            ("split", True, ["queue"], None),
            ("no-compile", False, ["queue"], "queue.c:12:"),
            ("no-link", False, ["queue"], "undefined reference to `queue_size'"),
            ("no-queue", False, [], "nothing to build: no queue source"),
        ]
        for name, ok, queues, error in cases:
            with self.subTest(name):
                build = builds[name]
                self.assertEqual((build.ok, build.queues), (ok, queues), build.error)
                if error is None:
                    self.assertIsNone(build.error)
                    continue
                self.assertIn(error, build.error)
                self.assertIn(build.error.split(": ", 1)[-1], Path(build.log).read_text())

    def test_compile_error_is_the_first_of_several(self):
        build = builds["no-compile"]
        self.assertRegex(build.error, r"^queue\.c:12:\d+: error: ")
        self.assertRegex(Path(build.log).read_text(), r"queue\.c:30:\d+: error: ")

    def test_a_failed_build_leaves_no_programs(self):
        self.assertFalse((work / "builds" / "no-link" / "bin" / "queue-int").exists())


class Programs(unittest.TestCase):
    def expected_build(self, side):
        return Path(kit.root) if side == "kit" else reference

    def test_programs_behave_as_a_cmake_build_of_the_same_sources(self):
        for name, (_, expected) in SUBMISSIONS.items():
            out = work / "builds" / name
            for program, side in expected.items():
                built = self.expected_build(side)
                for script in SCRIPTS[program]:
                    for folder in ("bin", "unsanitized/bin"):
                        with self.subTest(name, program=program, folder=folder, script=script):
                            self.assertEqual(run([str(out / folder / program)], script),
                                             run([str(built / folder / program)], script))
                    for failing in ("0", "1"):
                        for harness in ("harness", "unsanitized/harness"):
                            with self.subTest(name, program=program, harness=harness, failing=failing,
                                              script=script):
                                command = [harness + "/with-failing-alloc", program, failing]
                                self.assertEqual(run([str(out / command[0])] + command[1:], script),
                                                 run([str(built / command[0])] + command[1:], script))

    def test_the_fault_is_in_the_relinked_programs(self):
        # Without this difference the comparison above could not tell the
        # submission's queue from the kit's placeholder.
        script = SCRIPTS["queue-int"][1]
        fault = run([str(work / "builds" / "fault" / "bin" / "queue-int")], script)
        self.assertEqual(fault[2], 105, fault)
        self.assertIn(b"queue check failed", fault[1])
        self.assertNotEqual(fault, run([str(Path(kit.root) / "bin" / "queue-int")], script))


class UnitTests(unittest.TestCase):
    def test_sound_queues_pass(self):
        for name, queues in (("fixtures", {"queue", "intq"}), ("own", {"queue", "intq"}), ("only-intq", {"intq"}),
                             ("split", {"queue"})):
            with self.subTest(name):
                result = grade_build_tests.run_unit_tests(work / "builds" / name, queues, 120)
                self.assertGreater(result["ran"], 0)
                self.assertEqual((result["failed"], result["first_failure"]), ([], None))

    def test_a_fault_fails_the_tests_of_its_queue_alone(self):
        out = work / "builds" / "fault"
        result = grade_build_tests.run_unit_tests(out, {"queue"}, 120)
        self.assertIn("Cases/EraseWalk.ComparesEachElementOnceAndKeepsTheTail/1", result["failed"])
        self.assertTrue(result["first_failure"].startswith(result["failed"][0] + "\n"), result["first_failure"])
        self.assertIn("queue_size(queue)", result["first_failure"])
        self.assertEqual(grade_build_tests.run_unit_tests(out, {"intq"}, 120)["failed"], [])

    def test_a_sanitizer_report_fails_the_test_it_stopped(self):
        result = grade_build_tests.run_unit_tests(work / "builds" / "crash", {"intq"}, 120)
        self.assertEqual(len(result["failed"]), 1, result)
        self.assertRegex(result["failed"][0], r"^(\w+/)?Intq\w*\.")
        self.assertIn("AddressSanitizer: heap-use-after-free", result["first_failure"])

    def test_parse_names_a_test_that_never_ended(self):
        output = "[ RUN      ] IntqTest.A\n[       OK ] IntqTest.A (0 ms)\n[ RUN      ] IntqTest.B\nhalf a line"
        result = grade_build_tests.parse_unit_tests(output, -9, "timed out after 5 s")
        self.assertEqual(result, {"ran": 2, "failed": ["IntqTest.B"],
                                  "first_failure": "IntqTest.B\nhalf a line\ntimed out after 5 s"})


def main():
    global work, cmake_args
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", help="kit, reference build and submissions (kept; default a temporary folder)")
    options, rest = parser.parse_known_args()
    cmake_args = [arg for arg in rest if arg.startswith("-D")]
    unittest_args = [arg for arg in rest if not arg.startswith("-D")]
    temporary = None
    if options.work:
        work = Path(options.work).resolve()
    else:
        temporary = tempfile.mkdtemp(prefix="grade_build_test.")
        work = Path(temporary)
    try:
        program = unittest.main(argv=[sys.argv[0]] + unittest_args, exit=False)
    finally:
        if temporary:
            shutil.rmtree(temporary, ignore_errors=True)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
