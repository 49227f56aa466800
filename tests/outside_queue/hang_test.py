#!/usr/bin/env python3
"""What a hanging queue costs the harness: a scan that, once a time-out is
known, stops at the reference's pace; a time-out shrunk at limits set by the
reference's own time on each script and confirmed once at the full limit; a
queue that is only slow not called a time-out for it; a time-out's report made
without reruns; each run's time known to the limits (either runner); a hanging
unit test stopped at a limit of its own and named.

    hang_test.py --bin DIR [--programs DIR] [unittest options]

DIR holds this build's programs; --programs the unit_verdict_* programs of
tests/CMakeLists.txt (without it, the unit test's case is skipped).
"""

import argparse
import os
import sys
import tempfile
import textwrap
import threading
import time
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path[:0] = [os.path.join(os.path.dirname(os.path.dirname(HERE)), "harness"), HERE]
from compare_test import STAND_IN  # noqa: E402, after the paths that find it
from unit_verdict_test import forging  # noqa: E402
from queue_harness import (builds, compare_cli, compare_report, generate, judging, runs, shrink,  # noqa: E402
                           unit_verdict, workers)

BIN = None
PROGRAMS = None
# Wide enough apart that a stand-in's start on a loaded machine stays within each.
TIMEOUT = 4  # the comparison's --timeout in these cases: what a hang costs at most once
HANG = "time.sleep(60)"
SLOW = 1.6  # seconds: past the floor of a time-out's steps, within TIMEOUT
CLEAR = ("c", None, b"c\n")
SIZE = ("s", None, b"s\n")
TIMED_OUT = "stopped before its end: timed out"  # the why of a unit test stopped at its limit


def script_of(commands):
    return b"".join(text for _, _, text in commands)


class Hangs(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def pair(self, fault):
        """The int program's pair of this build's reference and a stand-in that runs
        it unless FAULT (as in compare_test.STAND_IN) does otherwise; its candidate's
        runs are kept in self.runs as (limit, whether it timed out, the limit
        relative to the reference's run of the script) and the reference's
        outcome beside each in self.references, the comparison's own limit as TIMEOUT."""
        where = tempfile.mkdtemp(dir=self.directory.name)
        path = os.path.join(where, "queue-int")
        with open(path, "w") as stand_in:
            stand_in.write(STAND_IN.format(python=sys.executable, fault=textwrap.dedent(fault).strip(),
                                           real=os.path.join(BIN, "queue-int")))
        os.chmod(path, 0o755)
        options = types.SimpleNamespace(timeout=TIMEOUT, seed="1")
        pair = judging.Pair("queue-int", BIN, where, options, False, self.directory.name)
        self.addCleanup(pair.close)
        self.runs, self.references = [], []
        run = pair.runs.run

        def kept(side, failing, script, detail=False, layout=0, memcheck=False, **limit):
            outcome = run(side, failing, script, detail, layout, memcheck, **limit)
            if side is pair.candidate:
                self.references.append(pair.cache[(script, failing)][0])
                relative = runs.relative_limit(self.references[-1], TIMEOUT)
                self.runs.append((limit.get("timeout") or TIMEOUT, outcome.timed_out is not None, relative))
            return outcome

        pair.runs.run = kept
        return pair

    def found(self, pair, commands):
        finding = pair.judge_run(commands, runs.PLAIN)
        self.assertEqual((finding.kind, finding.cause), ("time-out", f"timed out after {TIMEOUT:g} s"))
        self.runs.clear()
        self.references.clear()
        return finding

    def assert_relative(self, made):
        """Each of the candidate's runs MADE had the limit the reference's run of its script gives."""
        self.assertTrue(made)
        self.assertEqual([limit for limit, _, _ in made], [relative for _, _, relative in made])

    def test_the_scan_runs_at_the_references_pace_and_waits_out_the_full_limit_once(self):
        pair = self.pair(f"if b'c' in data: {HANG}")
        workers.WORK.update(pairs=[pair], seed="1")
        # From script 1: the width script has no clear.
        first = workers.judge_chunk(0, 1, 1000)[3]
        self.assertEqual(first["time-out"][2].cause, f"timed out after {TIMEOUT:g} s")
        self.assertEqual(pair.time_outs.value, workers.TIME_OUTS_TO_STOP)
        # The first hang is run again at the full limit, which tells it from a slow
        # run; every other run, before it and after, stops at the reference's pace.
        full = [at for at, (limit, _, relative) in enumerate(self.runs) if limit != relative]
        self.assertEqual(len(full), 1, self.runs)
        at = full[0]
        self.assertEqual(self.runs[at][:2], (TIMEOUT, True))
        self.assertTrue(self.runs[at - 1][1])
        self.assert_relative(self.runs[:at] + self.runs[at + 1:])
        self.assertEqual(sum(1 for made in self.runs if made[1]), workers.TIME_OUTS_TO_STOP + 1)

    def test_a_script_that_the_scan_finds_only_slow_is_no_time_out(self):
        pair = self.pair(f"if b'c' in data: time.sleep({SLOW})")
        workers.WORK.update(pairs=[pair], seed="1")
        # Scripts 3 and 4 clear; each is run again at the full limit, where it ends in time.
        self.assertEqual(workers.judge_chunk(0, 3, 5)[3], {})
        self.assertEqual(pair.time_outs.value, 0)
        self.assertEqual([(limit, hung) for limit, hung, _ in self.runs],
                         [(self.runs[0][2], True), (TIMEOUT, False), (self.runs[2][2], True), (TIMEOUT, False)])
        self.assertLess(self.runs[0][2], TIMEOUT)

    def test_the_first_hang_is_reported_though_a_later_one_was_confirmed(self):
        options = types.SimpleNamespace(remember=None, seed="1", reference=BIN, candidate="candidate",
                                        timeout=TIMEOUT, jobs=1, no_cost=True, runner_asked="spawn")
        pair = self.pair(f"if b'c' in data: {HANG}")
        workers.WORK.update(pairs=[pair], seed="1")
        # One worker confirms script 3's hang before another meets script 1's, which it only counts.
        later = workers.judge_chunk(0, 3, 4)[3]
        earlier = workers.judge_chunk(0, 1, 2)[3]
        self.assertEqual(later["time-out"][0], 3)
        self.assertEqual(earlier[workers.PACED_TIME_OUT][0], 1)
        first = {**later, **earlier}
        program = {"notes": [], "differences": []}
        compare_cli.report_program(options, pair, program, first, [], None, time.monotonic())
        self.assertEqual([(record["class"], record["index"], record["cause"]) for record in program["differences"]],
                         [("time-out", 1, f"timed out after {TIMEOUT:g} s")])

    def test_a_worker_waits_for_anothers_full_limit_run_and_only_counts_its_hang(self):
        pair = self.pair(f"if b'c' in data: {HANG}")
        commands = [CLEAR]
        # Another worker (this process, as far as the claim goes) runs its hang at the full limit.
        pair.confirming.value = os.getpid()

        def confirmed():
            time.sleep(0.5)
            with pair.time_outs.get_lock():
                pair.time_outs.value, pair.confirming.value = 1, 0

        other = threading.Thread(target=confirmed)
        other.start()
        self.addCleanup(other.join)
        self.assertEqual(workers.confirm_time_out(pair, commands, 1, ()), (None, False))
        self.assertEqual(self.runs, [])
        self.assertEqual(pair.time_outs.value, 2)

    def test_the_width_scripts_run_past_its_pace_is_run_at_the_full_limit_when_it_is_reported(self):
        options = types.SimpleNamespace(remember=None, seed="1", reference=BIN, candidate="candidate",
                                        timeout=TIMEOUT, jobs=1, no_cost=True, runner_asked="spawn")
        # The width script ends in a clear; the scan's limit on it is the tighter one.
        for fault, classes in ((f"if b'c' in data: {HANG}", ["time-out"]),
                               (f"if b'c' in data: time.sleep({SLOW})", [])):
            with self.subTest(fault=fault):
                pair = self.pair(fault)
                workers.WORK.update(pairs=[pair], seed="1")
                first = workers.judge_chunk(0, generate.WIDE_INDEX, generate.WIDE_INDEX + 1)[3]
                self.assertEqual(list(first), [workers.WIDE_TIME_OUT])
                _, commands, finding = first[workers.WIDE_TIME_OUT]
                self.assertEqual(len(self.runs), 1)
                self.assertEqual(finding.got.timed_out,
                                 runs.relative_limit(self.references[0], TIMEOUT, runs.WIDE_SLOWER_THAN_REFERENCE))
                self.assertLess(finding.got.timed_out, TIMEOUT)
                self.assertEqual(pair.time_outs.value, 0)
                self.runs.clear()
                program = {"notes": [], "differences": []}
                compare_cli.report_program(options, pair, program, first, [], None, time.monotonic())
                self.assertEqual([record["class"] for record in program["differences"]], classes)
                self.assertEqual(program["notes"], [])
                # Its run at the full limit: past it for the hang, within it for the slow one.
                self.assertEqual(self.runs[0][:2], (TIMEOUT, bool(classes)))
                if classes:
                    self.assertEqual(program["differences"][0]["cause"], f"timed out after {TIMEOUT:g} s")

    def test_a_hang_is_shrunk_at_the_references_pace_and_confirmed_once_at_the_full_limit(self):
        pair = self.pair(f"if b'c' in data: {HANG}")
        commands = generate.generate(pair.elements, "1", 4)
        self.assertIn(CLEAR[0], [letter for letter, _, _ in commands])
        shrunk = shrink.shrink(pair, self.found(pair, commands))
        self.assertEqual((shrunk.kind, shrunk.cause), ("time-out", f"timed out after {TIMEOUT:g} s"))
        self.assertEqual([letter for letter, _, _ in shrunk.commands], ["c"])
        # Every step at the reference's pace; the shortest script alone at the full limit.
        self.assertEqual(self.runs[-1][0], TIMEOUT)
        self.assert_relative(self.runs[:-1])

    def test_a_script_that_is_only_slow_is_no_time_out(self):
        # One clear is slow past the steps' limit but within the full one; three
        # clears hang. Two are quick, so that the steps at the full limit wait little.
        self.assertLess(runs.LIMIT_FLOOR, SLOW)
        pair = self.pair(f"""
            if data.count(b"c") >= 3:
                {HANG}
            if data.count(b"c") == 1:
                time.sleep({SLOW})
        """)
        # Written plainly already: the shrink's plain rewrite is then the same script, not one more to wait on.
        commands = generate.plain(pair.elements, [CLEAR, SIZE, CLEAR, CLEAR])
        shrunk = shrink.shrink(pair, self.found(pair, commands))
        self.assertEqual((shrunk.kind, shrunk.cause), ("time-out", f"timed out after {TIMEOUT:g} s"))
        self.assertEqual(script_of(shrunk.commands).count(b"c"), 3)

    def test_a_time_out_is_reported_without_reruns(self):
        options = types.SimpleNamespace(remember=None, seed="1", reference=BIN, candidate="candidate",
                                        timeout=TIMEOUT, jobs=1, no_cost=True, runner_asked="spawn")
        for fault, commands, reruns in ((f"if b'c' in data: {HANG}", [CLEAR], 0),
                                        ("if b's' in data: answer(*real(data)[:2], 7)", [SIZE], compare_report.RERUNS)):
            with self.subTest(fault=fault):
                pair = self.pair(fault)
                finding = pair.judge_run(commands, runs.PLAIN)
                self.runs.clear()
                record = compare_report.difference_record(pair, 0, commands, finding, options, 0.0)
                self.assertEqual(len(self.runs), reruns)
                self.assertIsNone(record["unsteady"])

    def test_each_runner_gives_the_time_a_run_took(self):
        # The width script's 66,000 pushes take the reference a measurable time.
        script = script_of(generate.generate(generate.Elements("basic"), "1", generate.WIDE_INDEX))
        runners = [runs.SpawnRunner]
        if builds.server_path(BIN) is not None:
            runners.append(runs.ForkServerRunner)
        for runner_class in runners:
            with self.subTest(runner=runner_class.__name__):
                runner = runner_class("queue-basic", 60, self.directory.name)
                self.addCleanup(runner.close)
                started = time.monotonic()
                outcome = runner.run(runs.Side(BIN, "queue-basic"), runs.PLAIN, script)
                took = time.monotonic() - started
                self.assertEqual(outcome.status, 0)
                self.assertGreater(outcome.seconds, 0)
                self.assertLessEqual(outcome.seconds, took)


class UnitTests(unittest.TestCase):
    def setUp(self):
        if PROGRAMS is None:
            self.skipTest("no unit_verdict programs given")
        self.sound = os.path.join(PROGRAMS, "unit_verdict_sound")
        self.reference = unit_verdict.reference_runs(self.sound, ("queue",))

    def verdict(self, how):
        return unit_verdict.run_unit_tests(self.sound, os.path.join(PROGRAMS, "unit_verdict_forging"), ("queue",), 60,
                                           forging(how), reference=self.reference)

    def test_a_hanging_unit_test_is_stopped_at_its_own_limit_and_named(self):
        # queue_get of index 2 never returns: the tests that get it hang, the others pass.
        result = self.verdict("hang")
        hanging = {name for name, why in result["why"].items() if why.startswith(TIMED_OUT)}
        self.assertTrue(hanging)
        self.assertEqual(set(result["failed"]), hanging)
        limits = {name: unit_verdict.test_limit(self.reference.runs[name]) for name in hanging}
        # The kit runs each in a fraction of a second: its own limit is below the flat one.
        self.assertLess(max(limits.values()), unit_verdict.TEST_TIME, limits)
        for name in hanging:
            self.assertEqual(result["why"][name], f"{TIMED_OUT} after {limits[name]:.3g} s")

    def test_a_queue_that_hangs_every_test_has_the_rest_left_out(self):
        # queue_create never returns: every test hangs, and a few of them say so.
        result = self.verdict("hang-always")
        planned = len(self.reference.tests["queue"])
        hanging = [name for name, why in result["why"].items() if why.startswith(TIMED_OUT)]
        # None starts beside the one whose time-out may be the last that counts.
        self.assertEqual(len(hanging), unit_verdict.TIME_OUTS_TO_STOP)
        self.assertEqual(len(result["failed"]), planned)
        left_out = planned - len(hanging)
        self.assertEqual(result["ran"], len(hanging))
        self.assertTrue(result["stopped"].endswith(
            f"; {left_out} not run ({unit_verdict.TIME_OUTS_TO_STOP} tests timed out before it))"), result["stopped"])


def main():
    global BIN, PROGRAMS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--programs")
    options, rest = parser.parse_known_args()
    BIN = os.path.abspath(options.bin)
    PROGRAMS = options.programs and os.path.abspath(options.programs)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
