#!/usr/bin/env python3
"""make_submissions.py's folders and verdicts, and grade_check.py on small
grade reports written by hand: one that gives each submission its verdict, and
each way a row can miss it.

    grade_check_test.py [--cc COMPILER] [unittest options]
"""

import argparse
import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(HERE, "fixtures")
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import fixture_faults  # noqa: E402, after the path that finds it

CC = shutil.which("cc")


def run(tool, *arguments):
    done = subprocess.run([sys.executable, os.path.join(HERE, tool), *arguments], capture_output=True, text=True,
                          check=False)
    return done.returncode, done.stdout.splitlines(), done.stderr


def read(path):
    with open(path) as source:
        return source.read()


def difference(kind, commands):
    return {"class": kind, "cause": kind, "headline": f"queue-int: {kind}: ...", "script": "a 1 ",
            "commands": commands, "shrunk_from": 20, "index": 0, "failing": None, "command": "printf ...",
            "diff": [], "diff_left_out": 0, "unsteady": None, "rerun": "...", "cost": None}


def graded(programs, unit_tests=None):
    status = 1 if any(programs.values()) else 0
    return {"status": "graded", "error": None, "unit_tests": unit_tests,
            "comparison": {"status": status, "error": None,
                           "programs": {program: {"scripts": 10, "seconds": 1.0, "notes": [],
                                                  "differences": found, "remembered": []}
                                        for program, found in programs.items()}}}


EXPECTED = {
    "tail_not_kept": {"queue-int": "invariant", "queue-basic": "memory error"},
    "push_walks": {"queue-int": "cost", "queue-basic": "pass"},
    "spare_kept_after_use": {"queue-basic": "allocation failure"},
    "unnamed": {"queue-int": "fails"},
    "sound": {"queue-int": "pass", "queue-basic": "pass"},
    "setters_ignore_null": {"queue-int": "pass", "queue-basic": "pass", "unit tests": "fails"},
    "does-not-compile": {"build failed": "queue.c"},
    "does-not-link": {"build failed": "queue_size"},
    # The forms of make_hostile.py's verdicts.
    "symlink": {"refused": "queue.c"},
    "no-server": {"comparison could not run": "fork-server"},
    "forged": {"queue-int": "fails", "unit tests": "fails"},
    "bounded": {"row": {"one of": [{"queue-int": "pass"}, {"time limit": ""}]}, "contained": "..."},
}

ROWS = {
    "tail_not_kept": graded({"queue-int": [difference("invariant", 4), difference("output", 3)],
                             "queue-basic": [difference("memory error", 10)]}),
    # A cost's script is as long as the queue it needs.
    "push_walks": graded({"queue-int": [difference("cost", 2002)], "queue-basic": []}),
    # A fault that needs a long queue: its report says so, and its script is long.
    "spare_kept_after_use": graded({"queue-basic": [dict(
        difference("allocation failure", 107),
        headline="queue-basic: allocation failure: ..., in a script that queues 105 elements (script 82 of seed 1)")]}),
    "unnamed": graded({"queue-int": [difference("crash", 2)]}),
    "sound": graded({"queue-int": [], "queue-basic": []},
                    {"ran": 40, "failed": [], "first_failure": None}),
    "setters_ignore_null": graded({"queue-int": [], "queue-basic": []},
                                  {"ran": 40, "failed": ["QueueTest.CallbackRules"], "first_failure": "..."}),
    "does-not-compile": {"status": "build failed", "comparison": None, "unit_tests": None,
                         "error": "/s/does-not-compile/queue.c:49:21: error: expected ';' before 'return'"},
    "does-not-link": {"status": "build failed", "comparison": None, "unit_tests": None,
                      "error": "queue_int.cpp:(.text+0x1c): undefined reference to `queue_size'"},
    "symlink": {"status": "refused", "comparison": None, "unit_tests": None, "error": "queue.c is a symbolic link"},
    "no-server": dict(graded({"queue-int": []}), comparison={"status": 2, "programs": {},
                                                             "error": "cannot start bin/../harness/fork-server"}),
    "forged": graded({"queue-int": [difference("output", 1)]},
                     {"ran": 40, "failed": ["QueueTest.Erase"], "first_failure": "queue_test.cpp:9"}),
    "bounded": {"status": "time limit", "comparison": None, "unit_tests": None, "error": "not graded within 9 s"},
}


def programs_of(rows, name):
    return rows[name]["comparison"]["programs"]


def set_in(rows, name, key, value):
    rows[name][key] = value


# (submission, what is done to its row, the line grade_check prints for it)
WRONG = [
    ("tail_not_kept", lambda rows: programs_of(rows, "tail_not_kept")["queue-basic"].update(differences=[]),
     "queue-basic: no memory error (found: none)"),
    ("tail_not_kept", lambda rows: programs_of(rows, "tail_not_kept")["queue-basic"]["differences"][0].update(
        {"class": "crash"}), "queue-basic: no memory error (found: crash)"),
    ("tail_not_kept", lambda rows: programs_of(rows, "tail_not_kept")["queue-int"]["differences"][0].update(
        commands=11), "queue-int: invariant with 11 commands, more than 10"),
    ("tail_not_kept", lambda rows: programs_of(rows, "tail_not_kept").pop("queue-int"),
     "queue-int not run, expected invariant"),
    ("spare_kept_after_use", lambda rows: programs_of(rows, "spare_kept_after_use")["queue-basic"]["differences"][0]
     .update(headline="queue-basic: allocation failure: ..."), "queue-basic: allocation failure with 107 commands, "
     "more than 10"),
    ("unnamed", lambda rows: programs_of(rows, "unnamed")["queue-int"].update(differences=[]),
     "queue-int: no difference, expected one"),
    ("push_walks", lambda rows: programs_of(rows, "push_walks")["queue-basic"]["differences"].append(
        difference("leak", 2)), "queue-basic: leak, expected to pass"),
    ("sound", lambda rows: programs_of(rows, "sound")["queue-basic"]["differences"].append(
        difference("allocation failure", 2)), "queue-basic: allocation failure, expected to pass"),
    # A program the verdicts leave out must pass too.
    ("sound", lambda rows: programs_of(rows, "sound").update(
        {"queue-str": {"differences": [difference("output", 1)]}}), "queue-str: output, expected to pass"),
    ("sound", lambda rows: rows["sound"]["comparison"].update(status=2, error="cannot start queue-int"),
     "comparison status 2, expected 0 (cannot start queue-int)"),
    ("sound", lambda rows: set_in(rows, "sound", "unit_tests",
                                  {"ran": 40, "failed": ["QueueTest.Erase"], "first_failure": "queue_test.cpp:9"}),
     "unit tests failed: QueueTest.Erase (queue_test.cpp:9)"),
    ("sound", lambda rows: set_in(rows, "sound", "unit_tests", None), "no unit tests ran"),
    ("sound", lambda rows: rows["sound"].update(status="time limit", error="over 600 s"),
     "status 'time limit', expected 'graded' (over 600 s)"),
    ("does-not-link", lambda rows: rows.update({"does-not-link": copy.deepcopy(rows["sound"])}),
     "status 'graded', expected 'build failed'"),
    ("does-not-link", lambda rows: set_in(rows, "does-not-link", "error", "queue_int.cpp: in function `main':"),
     "the error does not name queue_size: \"queue_int.cpp: in function `main':\""),
    ("does-not-compile", lambda rows: rows.pop("does-not-compile"), "not in the report"),
    ("symlink", lambda rows: rows.update(symlink=copy.deepcopy(rows["sound"])), "status 'graded', expected 'refused'"),
    ("no-server", lambda rows: rows["no-server"]["comparison"].update(error="queue-int: no such file"),
     "the error does not name fork-server: 'comparison could not run: queue-int: no such file'"),
    ("forged", lambda rows: set_in(rows, "forged", "unit_tests", {"ran": 5, "failed": [], "first_failure": None}),
     "unit tests pass, expected to fail"),
    ("setters_ignore_null", lambda rows: set_in(rows, "setters_ignore_null", "unit_tests",
                                                {"ran": 40, "failed": [], "first_failure": None}),
     "unit tests pass, expected to fail"),
    ("setters_ignore_null", lambda rows: programs_of(rows, "setters_ignore_null")["queue-int"]["differences"].append(
        difference("output", 1)), "queue-int: output, expected to pass"),
    ("bounded", lambda rows: rows["bounded"].update(status="build failed", error="slow.cpp:1: error: x"),
     "none of the rows expected: status 'build failed', expected 'graded' (slow.cpp:1: error: x) | "
     "status 'build failed', expected 'time limit'"),
]


class GradeCheckTest(unittest.TestCase):
    def check(self, rows):
        with tempfile.TemporaryDirectory() as work:
            expected, report = os.path.join(work, "expected.json"), os.path.join(work, "report.json")
            with open(expected, "w") as written:
                json.dump(EXPECTED, written)
            with open(report, "w") as written:
                json.dump({"tool": "queue_grade", "submissions": [dict(row, name=name, path=f"/s/{name}")
                                                                  for name, row in rows.items()]}, written)
            return run("grade_check.py", "--expected", expected, report)

    def test_a_report_with_every_verdict_passes(self):
        status, lines, _ = self.check(ROWS)
        self.assertEqual(lines, [f"ok   {name}" for name in EXPECTED])
        self.assertEqual(status, 0)

    def test_each_wrong_verdict_is_named_and_fails(self):
        for name, change, line in WRONG:
            with self.subTest(line):
                rows = copy.deepcopy(ROWS)
                change(rows)
                status, lines, _ = self.check(rows)
                self.assertEqual(lines, [f"FAIL {name}: {line}" if other == name else f"ok   {other}"
                                         for other in EXPECTED])
                self.assertEqual(status, 1)

    def test_a_submission_not_expected_fails(self):
        status, lines, _ = self.check(dict(ROWS, stray=ROWS["sound"]))
        self.assertEqual(lines[-1], "FAIL stray: not one of the expected")
        self.assertEqual(status, 1)


class MakeSubmissionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.out = os.path.join(cls.work, "set")
        # A leftover of an earlier set goes.
        os.makedirs(os.path.join(cls.out, "leftover"))
        cls.status, cls.lines, cls.stderr = run("make_submissions.py", cls.out)
        with open(os.path.join(cls.out, "expected.json")) as source:
            cls.expected = json.load(source)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def files(self, folder):
        return {name: read(os.path.join(self.out, folder, name)) for name in os.listdir(os.path.join(self.out, folder))}

    def test_each_fault_selected_in_the_queues_its_line_lists(self):
        self.assertEqual(self.status, 0, self.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), sorted(list(self.expected) + ["expected.json"]))
        self.assertLessEqual({name.lower() for name, _, _ in fixture_faults.faults()}, set(self.expected))
        fixture = {name: read(os.path.join(FIXTURES, name)) for name in ("queue.c", "intq.c", "faults.h")}
        # (folder, fault in queue.c, in intq.c, verdicts)
        for folder, in_queue, in_intq, verdicts in [
                ("tail_not_kept", True, True, {"queue-int": "invariant", "queue-str": "invariant",
                                               "queue-rec": "invariant", "queue-basic": "memory error"}),
                ("erase_frees_probe", True, False, {"queue-int": "memory error", "queue-str": "memory error",
                                                    "queue-rec": "memory error", "queue-basic": "pass"}),
                ("erase_subtracts", False, True, {"queue-int": "pass", "queue-str": "pass", "queue-rec": "pass",
                                                  "queue-basic": "undefined behaviour"}),
                ("setters_ignore_null", True, False, {"queue-int": "pass", "queue-str": "pass", "queue-rec": "pass",
                                                      "queue-basic": "pass", "unit tests": "fails"})]:
            with self.subTest(folder):
                define = f"#define FIXTURE_FAULT FIXTURE_{folder.upper()}\n"
                self.assertEqual(self.files(folder), {
                    "queue.c": define * in_queue + fixture["queue.c"],
                    "intq.c": define * in_intq + fixture["intq.c"], "faults.h": fixture["faults.h"]})
                self.assertEqual(self.expected[folder], verdicts)

    def test_the_sound_and_the_broken_folders(self):
        every = {"queue-int": "pass", "queue-str": "pass", "queue-rec": "pass", "queue-basic": "pass"}
        for folder, files, verdicts in [
                ("sound", {"queue.c", "intq.c", "faults.h"}, every),
                ("cpp", {"queue.cpp", "intq.cpp"}, every),
                ("intq-only", {"intq.c", "faults.h"}, {"queue-basic": "pass"}),
                ("other-allocators", {"queue.c", "faults.h"},
                 {"queue-int": "pass", "queue-str": "pass", "queue-rec": "pass"}),
                ("does-not-compile", {"queue.c", "faults.h"}, {"build failed": "queue.c"}),
                ("does-not-link", {"queue.c", "faults.h"}, {"build failed": "queue_size"})]:
            with self.subTest(folder):
                self.assertEqual(set(self.files(folder)), files)
                self.assertEqual(self.expected[folder], verdicts)
        self.assertEqual(self.files("cpp")["queue.cpp"], read(os.path.join(ROOT, "queue", "queue.cpp")))
        self.assertIn("calloc", self.files("other-allocators")["queue.c"])

    def test_one_per_class_keeps_the_first_folder_of_each_class(self):
        out = os.path.join(self.work, "one-per-class")
        status, _, stderr = run("make_submissions.py", out, "--one-per-class")
        self.assertEqual(status, 0, stderr)
        with open(os.path.join(out, "expected.json")) as source:
            subset = json.load(source)
        self.assertEqual(sorted(os.listdir(out)), sorted(list(subset) + ["expected.json"]))
        classes = {kind for _, kinds, _ in fixture_faults.faults() for kind in kinds.values()}
        self.assertIn(fixture_faults.UNIT_TESTS, classes)
        named = set()
        for folder, verdict in subset.items():
            with self.subTest(folder):
                # The folder as the whole set writes it, in the whole set's order.
                self.assertEqual(verdict, self.expected[folder])
                self.assertEqual(self.files(folder), {name: read(os.path.join(out, folder, name))
                                                      for name in os.listdir(os.path.join(out, folder))})
                brought = {kind for program, kind in verdict.items() if program.startswith("queue-")} - {"pass"}
                brought = brought | {key for key in verdict if not key.startswith("queue-")} or {"pass"}
                self.assertTrue(brought - named, f"{folder} brings no class of its own")
                named |= brought
        self.assertEqual(list(subset), [name for name in self.expected if name in subset])
        self.assertLessEqual(classes | {"pass", "build failed"}, named)
        self.assertIn("sound", subset)

    def test_the_sources_compile_or_fail_as_their_verdicts_say(self):
        if not CC:
            self.skipTest("no C compiler")

        def compile_c(folder, name, *options):
            path = os.path.join(self.out, folder, name)
            return subprocess.run([CC, "-std=c99", "-Wall", "-Wextra", "-Werror", "-I", ROOT, "-c", path,
                                   "-o", os.path.join(self.work, f"{folder}-{name}.o"), *options],
                                  capture_output=True, text=True, check=False)

        for folder, name in [("sound", "queue.c"), ("sound", "intq.c"), ("other-allocators", "queue.c"),
                             ("tail_not_kept", "queue.c"), ("erase_subtracts", "intq.c")]:
            with self.subTest(folder=folder, name=name):
                compiled = compile_c(folder, name)
                self.assertEqual(compiled.returncode, 0, compiled.stderr)
        broken = compile_c("does-not-compile", "queue.c")
        self.assertNotEqual(broken.returncode, 0)
        self.assertIn("does-not-compile/queue.c:", broken.stderr)
        self.assertEqual(compile_c("does-not-link", "queue.c").returncode, 0)
        defined = subprocess.run(["nm", "--defined-only", os.path.join(self.work, "does-not-link-queue.c.o")],
                                 capture_output=True, text=True, check=True).stdout.split()
        self.assertIn("queue_push", defined)
        self.assertNotIn("queue_size", defined)

    def test_independent_queues_one_folder_per_fault_of_their_table(self):
        source = os.path.join(self.work, "independent")
        os.makedirs(source)
        for name, text in [("queue.c", "/* generic */\n"), ("intq.c", "/* value */\n"),
                           ("faults.md", textwrap.dedent("""\
                               | N | class | queue | what it does |
                               |---|---|---|---|
                               | 1 | wrong-output | generic | insert walks one node too far |
                               | 7 | hang | value | erase walk stays on a node |
                               | 9 | memory-error | generic | pop reads its freed node |
                               | 12 |  | value | no class given |
                               """))]:
            with open(os.path.join(source, name), "w") as written:
                written.write(text)
        out = os.path.join(self.work, "independent-set")
        status, _, stderr = run("make_submissions.py", "--independent", source, out)
        self.assertEqual(status, 0, stderr)
        with open(os.path.join(out, "expected.json")) as verdicts:
            expected = json.load(verdicts)
        generic = {"queue-int", "queue-str", "queue-rec"}

        def verdicts_for(kind, programs):
            return {program: kind if program in programs else "pass"
                    for program in ["queue-int", "queue-str", "queue-rec", "queue-basic"]}

        self.assertEqual(expected, {
            "independent-sound": verdicts_for("pass", set()),
            "independent-1": verdicts_for("output", generic),
            "independent-7": verdicts_for("time-out", {"queue-basic"}),
            "independent-9": verdicts_for("memory error", generic),
            "independent-12": verdicts_for("fails", {"queue-basic"})})
        self.assertEqual(read(os.path.join(out, "independent-7", "intq.c")), "#define INDEP_FAULT 7\n/* value */\n")
        self.assertEqual(read(os.path.join(out, "independent-7", "queue.c")), "/* generic */\n")
        self.assertEqual(read(os.path.join(out, "independent-sound", "queue.c")), "/* generic */\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--cc")
    options, rest = parser.parse_known_args()
    CC = options.cc or CC
    unittest.main(argv=[sys.argv[0], *rest])
