#!/usr/bin/env python3
"""tools/queue_grade.py run as a user runs it, on a small set of submissions:
a sound one, one with a fault in both queues, one that does not compile and one
with the value queue alone. The report in every format and its verdicts, the
failures remembered from one run to the next, shards and their merge, and the
errors that stop a grading or a submission.

    grade_test.py [-DCMAKE_CXX_COMPILER=...] [-DCMAKE_C_COMPILER=...] [UNITTEST_ARG...]

The kit and the reference are built once, in a temporary work folder that every
case shares; the compilers given become CXX and CC of those builds."""

import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
GRADE = ROOT / "tools" / "queue_grade.py"
HERE = ROOT / "tests" / "outside_queue"
SET = ("sound", "insert_stops_late", "does-not-compile", "intq-only")
FAULTY = "insert_stops_late"
COMPILER_VARIABLES = {"CMAKE_CXX_COMPILER": "CXX", "CMAKE_C_COMPILER": "CC"}
environment = dict(os.environ)


def classes_of(submission):
    """{program: sorted classes found}, or the status of a row that was not graded."""
    if submission["status"] != "graded":
        return submission["status"]
    programs = submission["comparison"]["programs"]
    return {name: sorted(d["class"] for d in program["differences"]) for name, program in programs.items()}


def box_groups():
    """The cgroups of boxes whose makers have ended (those of other tests running
    beside this one are alive)."""
    found = []
    for group in Path("/sys/fs/cgroup").glob("**/queue-grade-*"):
        try:
            os.kill(int(group.name.split("-")[2]), 0)
        except ProcessLookupError:
            found.append(group)
        except (ValueError, IndexError, PermissionError):
            pass
    return found


class Grading(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = Path(tempfile.mkdtemp(prefix="grade_test."))
        cls.work = cls.temporary / "work"
        made = cls.temporary / "made"
        subprocess.run([sys.executable, str(HERE / "make_submissions.py"), str(made)], check=True,
                       stdout=subprocess.DEVNULL)
        cls.made = made
        cls.submissions = cls.temporary / "submissions"
        for name in SET:
            shutil.copytree(made / name, cls.submissions / name)
        # A warning of the compiler, which the report names without failing the queue.
        (cls.submissions / "intq-only" / "helper.c").write_text(
            "int helper_sign(int x)\n{\n    if (x > 0)\n        return 1;\n}\n")
        expected = json.loads((made / "expected.json").read_text())
        cls.expected = cls.temporary / "expected.json"
        cls.expected.write_text(json.dumps({name: expected[name] for name in SET}))
        cls.whole = cls.grade(cls.submissions, "whole")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temporary, ignore_errors=True)

    @classmethod
    def grade(cls, submissions, out, *arguments, failures="failures"):
        """One run of the grader, off a terminal, from the test's temporary folder;
        out and failures are folders of it (failures None: the grader's default)."""
        command = [sys.executable, str(GRADE), str(submissions), "--work", str(cls.work),
                   "--out", str(cls.temporary / out), "--scripts", "200", "--jobs", "4", *arguments]
        if failures is not None:
            command += ["--failures", str(cls.temporary / failures)]
        return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, env=environment,
                              timeout=600, cwd=cls.temporary)

    @classmethod
    def merge(cls, out, *files):
        command = [sys.executable, str(GRADE), "--merge", *map(str, files), "--out", str(cls.temporary / out)]
        return subprocess.run(command, capture_output=True, text=True, env=environment, timeout=120)

    def report(self, out):
        return json.loads((self.temporary / out / "report.json").read_text())

    def test_one_run_writes_every_format_with_the_verdicts_expected(self):
        run = self.whole
        self.assertEqual(run.returncode, 1, run.stderr)
        for name in ("table.txt", "report.md", "report.json", "junit.xml", "report.html"):
            path = self.temporary / "whole" / name
            self.assertTrue(path.is_file() and path.stat().st_size > 0, f"{name} not written")
        rows = [line.split()[0] for line in run.stdout.splitlines() if line.split()]
        for name in SET:
            self.assertIn(name, rows, run.stdout)
        check = subprocess.run([sys.executable, str(HERE / "grade_check.py"), "--expected", str(self.expected),
                                str(self.temporary / "whole" / "report.json")], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        # Off a terminal: one line per submission as it is done, and nothing else.
        lines = run.stderr.splitlines()
        named = [re.fullmatch(rf"[1-{len(SET)}]/{len(SET)} (\S+): .* \(\d+ s\)", line) for line in lines]
        self.assertTrue(all(named), run.stderr)
        self.assertEqual(sorted(match.group(1) for match in named), sorted(SET))

    def test_compiler_warnings_are_counted_with_the_first(self):
        entries = {entry["name"]: entry for entry in self.report("whole")["submissions"]}
        warnings = entries["intq-only"]["warnings"]
        self.assertEqual(warnings["count"], 1, warnings)
        self.assertRegex(warnings["first"], r"^helper\.c:5:1: warning: .*\[-Wreturn-type\]$")
        self.assertIsNone(entries["sound"]["warnings"])
        table = (self.temporary / "whole" / "table.txt").read_text()
        self.assertIn("intq-only [intq] (1 warning)", table)
        self.assertIn("intq-only: 1 compiler warning, the first: helper.c:5:1: warning:", table)

    def test_an_old_failure_is_run_first_and_forgotten_once_it_passes(self):
        submissions = self.temporary / "again"
        folder = submissions / "fixed-later"
        shutil.copytree(self.made / FAULTY, folder)
        # Kept under the work folder unless told otherwise, never where the grader runs.
        failures = self.work / "failures"
        self.assertEqual(self.grade(submissions, "again-1", "--no-unit-tests", failures=None).returncode, 1)
        self.assertTrue((failures / "fixed-later").is_dir(), "no failures kept")
        self.assertFalse((self.temporary / ".queue-compare").exists())
        kept = {path.name: [entry["script"] for entry in json.loads(path.read_text())]
                for path in (failures / "fixed-later").iterdir()}
        self.assertEqual(sorted(kept), ["queue-basic.json", "queue-int.json", "queue-rec.json", "queue-str.json"])
        self.assertTrue(all(kept.values()), kept)

        # Still faulty: each kept script is the first run, and the one reported.
        run = self.grade(submissions, "again-2", "--no-unit-tests", failures=None)
        self.assertEqual(run.returncode, 1, run.stderr)
        for program, data in self.report("again-2")["submissions"][0]["comparison"]["programs"].items():
            with self.subTest(program=program, still="faulty"):
                self.assertEqual([(r["script"], r["passes"]) for r in data["remembered"]],
                                 [(script, False) for script in kept[program + ".json"]])
                [reported] = [d for d in data["differences"] if d["class"] == "output"]
                self.assertEqual((reported["remembered"], reported["index"], reported["script"]),
                                 (True, 0, kept[program + ".json"][0]))

        # Fixed: every old failure now passes, is said to, and is kept no longer.
        for source in (self.made / "sound").iterdir():
            shutil.copy(source, folder / source.name)
        run = self.grade(submissions, "again-3", "--no-unit-tests", failures=None)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        programs = self.report("again-3")["submissions"][0]["comparison"]["programs"]
        index = self.report("again-3")["submissions"][0]["index"]
        printed = (self.work / "submissions" / f"{index:04d}" / "compare.txt").read_text()
        for program, data in programs.items():
            with self.subTest(program=program, still="fixed"):
                self.assertEqual([(r["script"], r["passes"]) for r in data["remembered"]],
                                 [(script, True) for script in kept[program + ".json"]])
                self.assertIn(f"{program}: an old failure now passes: output", printed)
                self.assertEqual(json.loads((failures / "fixed-later" / (program + ".json")).read_text()), [])

    def test_shards_merged_give_the_whole_run(self):
        shards = [self.grade(self.submissions, f"shard-{k}", "--shard", f"{k}/2") for k in (1, 2)]
        names = [[s["name"] for s in self.report(f"shard-{k}")["submissions"]] for k in (1, 2)]
        self.assertTrue(all(names) and not set(names[0]) & set(names[1]), names)
        for run in shards:
            self.assertIn(run.returncode, (0, 1), run.stderr)

        merged = self.merge("merged", *(self.temporary / f"shard-{k}" / "report.json" for k in (1, 2)))
        self.assertEqual(merged.returncode, 1, merged.stderr)
        whole = {s["name"]: classes_of(s) for s in self.report("whole")["submissions"]}
        self.assertEqual({s["name"]: classes_of(s) for s in self.report("merged")["submissions"]}, whole)
        self.assertIsNone(self.report("merged")["shard"])

        merged = self.merge("merged-junit", *(self.temporary / f"shard-{k}" / "junit.xml" for k in (1, 2)))
        self.assertEqual(merged.returncode, 0, merged.stderr)
        root = ET.parse(self.temporary / "merged-junit" / "junit.xml").getroot()
        self.assertEqual(sorted(suite.get("name") for suite in root.iter("testsuite")), sorted(SET))

    def test_what_stops_the_grading(self):
        empty = self.temporary / "empty"
        empty.mkdir()
        cases = [  # what, arguments, what standard error must match
            ("an empty folder", [str(empty)], r"queue_grade: no submission folders in \S+\n"),
            ("a shard past the last", [str(self.submissions), "--shard", "3/2"],
             r"usage: (.|\n)*--shard: .*K must be 1 to N\n"),
        ]
        for what, arguments, said in cases:
            with self.subTest(what):
                run = subprocess.run([sys.executable, str(GRADE), *arguments, "--work", str(self.work)],
                                     capture_output=True, text=True, env=environment, timeout=120)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertRegex(run.stderr, f"^{said}\\Z")
                self.assertEqual(run.stdout, "")

    def test_a_submission_past_its_time_limit_is_a_row(self):
        submissions = self.temporary / "slow"
        shutil.copytree(self.made / "sound", submissions / "sound")
        run = self.grade(submissions, "slow", "--time-limit", "1", failures="failures-slow")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertNotIn("Traceback", run.stderr)
        [row] = self.report("slow")["submissions"]
        self.assertEqual((row["status"], row["error"]), ("time limit", "not graded within 1 s"))
        self.assertRegex(run.stdout, r"(?m)^sound +time limit")

    def test_a_grading_stopped_by_a_signal_reports_what_is_done(self):
        for signum, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal.Signals(signum).name):
                out = self.temporary / f"stopped-{signum}"
                command = [sys.executable, str(GRADE), str(self.submissions), "--work", str(self.work),
                           "--out", str(out), "--failures", str(self.temporary / f"failures-stopped-{signum}"),
                           "--scripts", "5000", "--jobs", "4"]
                temporary = self.temporary / f"tmp-{signum}"
                temporary.mkdir()
                groups_before = box_groups()
                stages_before = set(Path("/var/tmp").glob("queue-grade-*"))
                # A terminal's Ctrl-C reaches the whole group of the grader.
                grader = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                          stdin=subprocess.DEVNULL, env=dict(environment, TMPDIR=str(temporary)),
                                          start_new_session=True)
                time.sleep(8)
                os.killpg(grader.pid, signum)
                sent = time.monotonic()
                try:
                    stdout, stderr = grader.communicate(timeout=120)
                except subprocess.TimeoutExpired:
                    # What still runs, and where it waits, before it is ended: the
                    # next cases need the work folder.
                    left = subprocess.run(["ps", "-eo", "pid,ppid,pgid,stat,wchan:24,etimes,args"],
                                          capture_output=True, text=True).stdout
                    still = grader.poll()
                    os.killpg(grader.pid, signal.SIGKILL)
                    grader.communicate()
                    self.fail(f"the grading did not end within 120 s of {signal.Signals(signum).name} (grader "
                              f"{'running' if still is None else 'ended with ' + str(still)}); what still ran:\n"
                              + "\n".join(line for line in left.splitlines()
                                           if str(self.temporary) in line or line.lstrip().startswith("PID")))
                took = time.monotonic() - sent
                self.assertEqual(grader.returncode, status, stderr)
                self.assertLess(took, 30, "the grading took too long to stop")
                self.assertIn(f"stopped by {signal.Signals(signum).name}", stderr)
                report = json.loads((out / "report.json").read_text())
                self.assertTrue(report["interrupted"])
                statuses = {row["name"]: row["status"] for row in report["submissions"]}
                self.assertIn("interrupted", statuses.values(), statuses)
                self.assertEqual(sorted(statuses), sorted(SET))
                self.assertIn("interrupted", stdout)
                time.sleep(1)
                left = subprocess.run(["pgrep", "-af", str(self.temporary)], capture_output=True, text=True).stdout
                self.assertEqual(left, "", "processes of the grading outlived it")
                self.assertEqual(list(temporary.iterdir()), [], "temporary folders outlived the grading")
                self.assertEqual(set(Path("/var/tmp").glob("queue-grade-*")) - stages_before, set(),
                                 "the grading's folders for its boxes outlived it")
                self.assertEqual([group for group in box_groups() if group not in groups_before], [],
                                 "the grading's cgroups outlived it")

    def test_a_second_grading_of_one_work_folder_says_it_is_in_use(self):
        self.work.mkdir(parents=True, exist_ok=True)
        with open(self.work / "grading.lock", "a+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            held.truncate(0)
            held.write("pid 1\n")
            held.flush()
            run = self.grade(self.submissions, "in-use")
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertRegex(run.stderr, rf"queue_grade: {re.escape(str(self.work))} is in use by another grading "
                                     r"\(pid 1\); wait for it to end, or give another --work\n")

    def test_what_is_refused_or_skipped(self):
        submissions = self.temporary / "intake"
        outside = self.temporary / "outside-the-submissions"
        shutil.copytree(self.made / "sound", outside)
        shutil.copytree(self.made / "sound", submissions / "sound")
        (submissions / ".hidden").mkdir()
        (submissions / "linked").symlink_to(outside)
        shutil.copytree(self.made / "sound", submissions / "linked-file")
        (submissions / "linked-file" / "intq.c").unlink()
        (submissions / "linked-file" / "intq.c").symlink_to(outside / "intq.c")
        shutil.copytree(self.made / "sound", submissions / "option-name")
        (submissions / "option-name" / "@options.c").write_text("int unused;\n")
        # Definitions that would take over the drivers', the libraries' or valgrind's part.
        takeovers = {"main-of-its-own": "__attribute__((weak)) int main(void) { return 0; }\n",
                     "write-of-its-own": "#include <unistd.h>\n"
                                         "ssize_t write(int fd, const void *b, size_t n) { (void)fd; (void)b; "
                                         "return (ssize_t)n; }\n",
                     "leak-check-off": "int __lsan_is_turned_off(void) { return 1; }\n",
                     "valgrind-request": "#include <valgrind/callgrind.h>\nvoid toggle(void) "
                                         "{ CALLGRIND_TOGGLE_COLLECT; }\n"}
        for name, text in takeovers.items():
            shutil.copytree(self.made / "sound", submissions / name)
            (submissions / name / "extra.c").write_text(text)
        shutil.copytree(self.made / "sound", submissions / "many-folders")
        for index in range(300):
            (submissions / "many-folders" / f"empty-{index}").mkdir()
        shutil.copytree(self.made / "sound", submissions / "hard-link")
        (submissions / "hard-link" / "secret.h").hardlink_to(outside / "queue.c")
        run = self.grade(submissions, "intake", "--no-unit-tests", "--no-cost", failures="failures-intake")
        self.assertEqual(run.returncode, 1, run.stderr)
        report = self.report("intake")
        rows = {row["name"]: (row["status"], row["error"]) for row in report["submissions"]}
        self.assertEqual(rows, {
            "sound": ("graded", None),
            "linked": ("refused", "the submission folder is a symbolic link"),
            "linked-file": ("refused", "a symbolic link: intq.c"),
            "option-name": ("refused", "a file name outside letters, digits and _.+- (not first): '@options.c'"),
            "hard-link": ("refused", "a file with more than one name (a hard link): secret.h"),
            "many-folders": ("refused", "more than 200 files and folders or 16 MiB"),
            "main-of-its-own": ("build failed", "error: the submission defines `main`, a name of the drivers, the "
                                                "harness or the tests"),
            "write-of-its-own": ("build failed", "error: the submission defines `write`, a name of the run-time "
                                                 "libraries, which the programs would take from it"),
            "leak-check-off": ("build failed", "error: the submission defines `__lsan_is_turned_off`, a name "
                                               "reserved for the compiler, its libraries and the sanitizers"),
            "valgrind-request": ("build failed", "error: extra.c.o makes requests to valgrind, which would change "
                                                 "what its costs are measured to be"),
        })
        self.assertEqual(report["skipped"], [".hidden"])

    def test_a_kit_changed_since_it_was_built_is_built_again(self):
        target = self.work / "kit" / "bin" / "queue-int"
        original = target.read_bytes()
        target.write_bytes(original + b"changed")
        run = self.grade(self.submissions, "after-change", "--no-unit-tests", "--no-cost", "--scripts", "20",
                         failures="failures-after-change")
        self.assertIn(run.returncode, (0, 1), run.stderr)
        self.assertIn("the kit's file bin/queue-int changed since it was built", (self.work / "kit.log").read_text())
        self.assertNotEqual(target.read_bytes(), original + b"changed")
        recorded = json.loads((self.work / "kit.manifest").read_text())
        self.assertEqual(recorded["bin/queue-int"], hashlib.sha256(target.read_bytes()).hexdigest())

    def test_untrusted_code_is_not_run_unboxed(self):
        run = subprocess.run([sys.executable, str(GRADE), str(self.submissions), "--work", str(self.work)],
                             capture_output=True, text=True, env=dict(environment, PATH="/nonexistent"), timeout=120)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertRegex(run.stderr, r"^queue_grade: refusing to run untrusted code unboxed: .*bwrap.* not found: "
                                     r"install bubblewrap .*--no-sandbox")


def main():
    arguments = sys.argv[1:]
    for argument in arguments:
        name, _, value = argument.removeprefix("-D").partition("=")
        if argument.startswith("-D") and name in COMPILER_VARIABLES:
            environment[COMPILER_VARIABLES[name]] = value
    program = unittest.main(argv=[sys.argv[0]] + [a for a in arguments if not a.startswith("-D")], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
