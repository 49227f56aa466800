#!/usr/bin/env python3
"""tools/queue_compare.py against this build's programs: what its scripts cover,
as the programs' own answers show it, and how it reports and shrinks a candidate
that prints something else, crashes, hangs, writes without end, cannot start or
does not behave the same every time (small stand-in candidates that wrap the
real programs), and how it names the sanitizers' and the harness's findings.

    compare_test.py --bin DIR [unittest options]
"""

import argparse
import contextlib
import io
import json
import os
import random
import re
import resource
import shutil
import signal
import shlex
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")
TOOL = os.path.join(TOOLS, "queue_compare.py")
# What the allocation harness prints, as runner_test.py checks against the harness itself.
SAMPLES = os.path.join(os.path.dirname(HERE), "support", "memory_report_samples")
sys.dont_write_bytecode = True
sys.path[:0] = [os.path.join(os.path.dirname(TOOLS), "harness"), TOOLS]
from queue_harness import builds, classify, compare_cli, compare_report, generate, judging, runs, shrink  # noqa: E402

BIN = None
SCRIPTS = 300

# Runs ARGV on DATA and gives its stdout, stderr and status, through files in
# memory, not subprocess: its import doubles a stand-in's start (as signal's adds
# a third: a fault that needs it imports it).
RUN = """def run(argv, data):
    given, out, err = (os.memfd_create(name) for name in ("stdin", "stdout", "stderr"))
    os.write(given, data)
    os.lseek(given, 0, os.SEEK_SET)
    pid = os.fork()
    if pid == 0:
        try:
            for fd, to in ((given, 0), (out, 1), (err, 2)):
                os.dup2(fd, to)
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    return os.pread(out, os.fstat(out).st_size, 0), os.pread(err, os.fstat(err).st_size, 0), status
"""
# A candidate that runs the real program, except when FAULT, a Python statement
# that sees the script as `data`, does something else. `real(data)` runs the real
# program and gives its stdout, stderr and status; `answer(...)` writes them out
# and ends with the status. It and the stand-in harnesses below need the standard
# library alone: without the site packages (-S) one starts in half the time, and
# the tests start thousands.
STAND_IN = """#!{python} -S
import os, sys, time
REAL = {real!r}
""" + RUN + """def real(data):
    return run([REAL], data)
def answer(stdout, stderr, status):
    sys.stdout.buffer.write(stdout)
    sys.stderr.buffer.write(stderr)
    sys.stdout.flush()
    sys.stderr.flush()
    sys.exit(status)
data = sys.stdin.buffer.read()
{fault}
answer(*real(data))
"""


# A stand-in with two faults of two classes: a size ends with status 7 (output),
# a clear aborts (crash).
STATUS_AND_ABORT = """
    if b"s" in data:
        answer(*real(data)[:2], 7)
    if b"c" in data:
        import signal
        os.kill(os.getpid(), signal.SIGABRT)
"""


def scripts(name, count=SCRIPTS):
    kind = generate.Elements(name)
    return [generate.generate(kind, "1", index) for index in range(count)]


def outputs(name, generated):
    program = os.path.join(BIN, "queue-" + name)
    return [runs.run([program], b"".join(text for _, _, text in commands), 10) for commands in generated]


class Coverage(unittest.TestCase):
    """The generated scripts reach every case the comparison promises."""

    def test_every_command_and_ending_is_answered(self):
        for name in builds.PROGRAMS:
            answers = b"".join(o.stdout + o.stderr for o in outputs(name, scripts(name)))
            empty_pop = b"QUEUE POP VALUE IS NEGATIVE" if name == "basic" else b"QUEUE POP VALUE 'NULL'"
            for line in (rb"QUEUE PUSH .* RETURN VALUE 1", rb"QUEUE INSERT .* RETURN VALUE 1",
                         rb"QUEUE ERASE .* RETURN VALUE 1", rb"QUEUE ERASE .* RETURN VALUE 0",
                         rb"QUEUE POP VALUE [-(0-9']", re.escape(empty_pop), rb"QUEUE PRINT ITEM\[2\]",
                         rb"QUEUE SIZE: [1-9]", rb"QUEUE CLEAR", rb"EXIT", rb"ERROR: Unexpected non-aplha",
                         rb"ERROR: unknown command"):
                with self.subTest(program=name, line=line):
                    self.assertRegex(answers, line)
            if name in ("int", "basic"):
                self.assertIn(b"ERROR: expected int value has not been parsed", answers)
            if name == "basic":
                self.assertRegex(answers, rb"QUEUE PUSH -[0-9]+ RETURN VALUE 0")

    def test_every_number_notation(self):
        texts = b" ".join(text for commands in scripts("int") for _, _, text in commands)
        for notation in (rb"[ai] *\s0[0-7]+\s", rb"\s-?0x[0-9a-f]+\s", rb"\s-?0X[0-9A-F]+\s", rb"\s\+[0-9]",
                         rb"\s-[1-9]", rb"\s[1-9][0-9]*\s"):
            with self.subTest(notation=notation):
                self.assertRegex(texts, notation)
        numbers = [int(n) for n in re.findall(rb"(?<![0-9xX-])[1-9][0-9]{9,}", texts)]
        self.assertTrue(any(n >= 2**32 for n in numbers), "no number that wraps at 32 bits")

    def test_words_at_the_length_limit_and_records_with_equal_numbers(self):
        lengths = {len(e) for commands in scripts("str") for _, e, _ in commands if e is not None}
        self.assertTrue({127, 128, 129} <= lengths, sorted(lengths)[-5:])
        answers = b"".join(o.stdout for o in outputs("str", scripts("str", 100)))
        self.assertRegex(answers, b"'" + b"[^' ]" * 128 + b"'")
        equal_numbers = 0
        for commands in scripts("rec"):
            records = {e for _, e, _ in commands if e is not None}
            numbers = [number for number, _ in records]
            equal_numbers += len(numbers) != len(set(numbers))
        self.assertGreater(equal_numbers, SCRIPTS // 4)

    def test_erase_repeats_its_probe_and_pops_run_past_empty(self):
        repeated = past_empty = 0
        for commands in scripts("int"):
            probes = [e for letter, e, _ in commands if letter == "r"]
            repeated += any(a == b for a, b in zip(probes, probes[1:]))
        for o in outputs("int", scripts("int")):
            past_empty += o.stdout.count(b"QUEUE POP VALUE 'NULL'\nQUEUE POP VALUE 'NULL'") > 0
        self.assertGreater(repeated, 10)
        self.assertGreater(past_empty, 10)

    def test_some_scripts_grow_the_queue_past_64_and_past_1000(self):
        # 1000 scripts of each program, as a comparison runs by default.
        for name in builds.PROGRAMS:
            kind = generate.Elements(name)
            long_scripts = [s for s in scripts(name, 1000) if generate.longest_queue(kind, s) > 64]
            with self.subTest(program=name):
                self.assertGreaterEqual(len(long_scripts), 5)
                self.assertGreaterEqual(sum(generate.longest_queue(kind, s) > 1000 for s in long_scripts), 3)
                answers = outputs(name, long_scripts[:3])
                self.assertTrue(all(o.stdout.count(b"ITEM[") > 64 for o in answers))
                for letter in "rc":
                    self.assertTrue(any(letter in [c[0] for c in s] for s in long_scripts))
                erased = [o.stdout.count(b"ERASE") for o in answers]
                self.assertTrue(all(erased), erased)

    def test_long_scripts_fail_an_allocation_on_every_path_past_every_length(self):
        # The sites of 1000 scripts of each program, as a comparison runs by default:
        # each path past 64, and some allocation past 1,000 and past 3,000.
        for name in builds.PROGRAMS:
            kind = generate.Elements(name)
            reached = set()
            for index, commands in enumerate(scripts(name, 1000)):
                site = generate.failing_plan(kind, "1", index, commands) if len(commands) > 100 else None
                if site:
                    position, path = site
                    length = list(generate.queue_lengths(kind, commands))[position][0]
                    reached |= {(path, past) for past in generate.FAILING_LENGTHS if length >= past}
            with self.subTest(program=name):
                self.assertLessEqual({(path, 64) for path in generate.FAILING_PATHS}, reached)
                for past in (1000, 3000):
                    self.assertTrue(any((path, past) in reached for path in generate.FAILING_PATHS), sorted(reached))

    def test_a_long_scripts_failing_allocation_is_that_of_its_site(self):
        # Through the reference and its harness: a push or an insert at the site
        # answers 0 with everything before it as without a failure; after an
        # erase, the erase answers as it would, and the run parts right after it.
        if builds.harness_missing(BIN):
            self.skipTest(f"no harness beside {BIN}")
        options = argparse.Namespace(timeout=10.0, seed="1")
        with tempfile.TemporaryDirectory() as directory:
            for name in builds.PROGRAMS:
                pair = judging.Pair("queue-" + name, BIN, BIN, options, True, directory)
                kind, shown = pair.elements, set()
                for index, commands in enumerate(scripts(name, 1000)):
                    site = generate.failing_plan(kind, "1", index, commands) if len(commands) > 100 else None
                    if site is None or site[1] in shown:
                        continue
                    shown.add(site[1])
                    position, path = site
                    run = lambda part, failing: pair.execute(pair.reference, failing, b"".join(
                        text for _, _, text in part))[0].stdout.split(b"\n")
                    through_site = run(commands[:position + 1], None)[:-1]
                    plain, failed = run(commands, None), run(commands, pair.long_failing(commands, index))
                    with self.subTest(program=name, path=path, script=index):
                        if path == "erase":
                            self.assertEqual(failed[:len(through_site)], through_site)
                            self.assertNotEqual(failed[len(through_site):], plain[len(through_site):])
                        else:
                            self.assertEqual(failed[:len(through_site) - 1], through_site[:-1])
                            self.assertRegex(through_site[-1], rb"^QUEUE (PUSH|INSERT) .* RETURN VALUE 1$")
                            self.assertEqual(failed[len(through_site) - 1],
                                             through_site[-1].replace(b"VALUE 1", b"VALUE 0"))
                pair.close()
                self.assertEqual(shown, set(generate.FAILING_PATHS), name)

    def test_the_seed_decides_the_scripts(self):
        self.assertEqual(scripts("rec", 20), scripts("rec", 20))
        kind = generate.Elements("rec")
        self.assertNotEqual([generate.generate(kind, "1", i) for i in range(20)],
                            [generate.generate(kind, "2", i) for i in range(20)])


def in_session(session):
    """The processes of a session that have not ended (a zombie has), by pid and name."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    name, fields = stat.read().rsplit(")", 1)
            except OSError:
                continue
            fields = fields.split()
            if int(fields[3]) == session and fields[0] != "Z":
                found.append((int(entry), name.split("(", 1)[1]))
    return found


class Runners(unittest.TestCase):
    """A run through the build's fork server gives the outcome and the count of
    allocations that a process started for it gives."""

    def test_the_fork_server_and_a_process_per_run_agree(self):
        if builds.server_path(BIN) is None or builds.harness_missing(BIN):
            self.skipTest(f"no fork server and harness beside {BIN}")
        options = argparse.Namespace(timeout=10.0, seed="1")
        with tempfile.TemporaryDirectory() as directory:
            for name in builds.PROGRAMS:
                pairs = {runner: judging.Pair("queue-" + name, BIN, BIN, options, True, directory, runner)
                         for runner in ("spawn", "fork-server")}
                # Short scripts, which end in a print, a q, a cut argument or a
                # byte that is no command, and one that grows a long queue.
                chosen = [s for s in scripts(name, 60) if len(s) <= 100][:12]
                chosen.append(next(s for s in scripts(name, 1000) if len(s) > 1000))
                for commands in chosen:
                    script = b"".join(text for _, _, text in commands)
                    for failing in (None, 0, 1, 2):
                        with self.subTest(program=name, script=script[:40], failing=failing):
                            (spawned, counted), (served, served_count) = (
                                pair.execute(pair.reference, failing, script) for pair in pairs.values())
                            self.assertEqual((served.stdout, served.stderr, served.ending, served_count),
                                             (spawned.stdout, spawned.stderr, spawned.ending, counted))
                            if failing == 0:
                                self.assertGreater(counted, 0 if b"a" in script or b"i" in script else -1)
                pairs["fork-server"].close()


class Memcheck(unittest.TestCase):
    """Which scripts also run under memcheck, and what of such a run is a finding:
    what memcheck reports, not a run that it slowed past the time limit."""

    REPORT = (b"==7== Conditional jump or move depends on uninitialised value(s)\n"
              b"==7==    at 0x10A2B3: intq_get (intq.c:12)\n==7==    by 0x10B000: main (main.cpp:3)\n")

    def test_every_kth_script_runs_under_memcheck_and_only_its_report_counts(self):
        options = argparse.Namespace(timeout=10.0, seed="1", memcheck_every_run=3)
        commands = [("a", 1, b"a 1 "), ("p", None, b"p ")]
        expected = runs.run([os.path.join(BIN, "queue-basic")], b"a 1 p ", 10)
        slowed = runs.Outcome(expected.stdout[:10], b"", None, timed_out=100)
        reported = runs.Outcome(expected.stdout, self.REPORT, runs.SANITIZER_STATUS)
        with tempfile.TemporaryDirectory() as directory:
            pair = judging.Pair("queue-basic", BIN, BIN, options, False, directory)
            self.addCleanup(pair.close)
            asked = []
            plain = pair.execute

            def execute(side, failing, script, detail=False, layout=0, memcheck=False, timeout=None):
                if not memcheck:
                    return plain(side, failing, script, detail, layout, timeout=timeout)
                asked.append(script)
                return memchecked, 0

            pair.execute = execute
            for index, memchecked, found in ((0, reported, ("memory error", "uninitialised value used in intq_get "
                                                                             "(intq.c:12)")),
                                             (3, slowed, None), (1, reported, None), (2, reported, None)):
                with self.subTest(index=index, ending=memchecked.ending):
                    asked.clear()
                    finding = pair.judge_script(commands, index)
                    self.assertEqual(len(asked), 1 if index % 3 == 0 else 0)
                    self.assertEqual(finding and (finding.kind, finding.cause), found)
                    if finding:
                        self.assertTrue(finding.memcheck)

    def test_one_worker_starts_valgrind_for_a_programs_memcheck_runs(self):
        # Valgrind's start costs more than the runs under it: with several workers,
        # a program's memcheck runs still go through one server.
        valgrind = shutil.which("valgrind")
        if valgrind is None:
            self.skipTest("valgrind is not installed")
        with tempfile.TemporaryDirectory() as shim:
            log = os.path.join(shim, "started")
            with open(os.path.join(shim, "valgrind"), "w") as wrapper:
                wrapper.write(f'#!/bin/sh\necho started >> "{log}"\nexec "{valgrind}" "$@"\n')
            os.chmod(os.path.join(shim, "valgrind"), 0o755)
            run = subprocess.run([sys.executable, TOOL, "--reference", BIN, "--candidate", BIN, "--programs", "basic",
                                  "--scripts", "60", "--memcheck-every", "10", "--jobs", "4", "--no-cost"],
                                 capture_output=True, text=True, timeout=600,
                                 env=dict(os.environ, PATH=shim + os.pathsep + os.environ["PATH"]))
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            if "memcheck runs left out" in run.stdout:
                self.skipTest("this build's programs run under no memcheck (a sanitized build without plain copies)")
            with open(log) as started:
                self.assertEqual(len(started.readlines()), 1)


# Reports as the sanitizers write them, cut to what the comparison reads.
ASAN_USE_AFTER_FREE = """\
=================================================================
==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010 at pc 0x5 bp 0x7 sp 0x7
READ of size 8 at 0x602000000010 thread T0
    #0 0x55d0c1 in queue_pop /src/my/queue.c:81
    #1 0x55d0c2 in command_loop /src/driver/command_loop.cpp:90
    #2 0x55d0c3 in main /src/programs/queue_int.cpp:12

0x602000000010 is located 0 bytes inside of 16-byte region [0x602000000010,0x602000000020)
freed by thread T0 here:
    #0 0x7fe6 in __interceptor_free ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:52
    #1 0x55d0c4 in queue_pop /src/my/queue.c:80
SUMMARY: AddressSanitizer: heap-use-after-free /src/my/queue.c:81 in queue_pop
==4242==ABORTING
"""
ASAN_DOUBLE_FREE = """\
=================================================================
==4243==ERROR: AddressSanitizer: attempting double-free on 0x602000000010 in thread T0:
    #0 0x7f57 in __interceptor_free ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:52
    #1 0x55a3 in queue_clear /src/my/queue.c:190
    #2 0x55a4 in main /src/programs/queue_int.cpp:14
SUMMARY: AddressSanitizer: double-free ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:52 in __interceptor_free
==4243==ABORTING
"""
ASAN_BAD_FREE = """\
=================================================================
==4244==ERROR: AddressSanitizer: attempting free on address which was not malloc()-ed: 0x55cf in thread T0
    #0 0x7f92 in __interceptor_free ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:52
    #1 0x55cf in queue_erase /src/my/queue.c:150
SUMMARY: AddressSanitizer: bad-free ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:52 in __interceptor_free
==4244==ABORTING
"""
LSAN_LEAK = """\

=================================================================
==4245==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 16 byte(s) in 1 object(s) allocated from:
    #0 0x7fac in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69
    #1 0x559e in make_node /src/my/queue.c:17
    #2 0x559f in queue_insert /src/my/queue.c:96

Indirect leak of 16 byte(s) in 1 object(s) allocated from:
    #0 0x7fac in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69
    #1 0x559e in queue_insert /src/my/queue.c:96

SUMMARY: AddressSanitizer: 32 byte(s) leaked in 2 allocation(s).
"""
UBSAN_OVERFLOW = """\
/src/my/intq.c:31:16: runtime error: signed integer overflow: 2147483647 - -1 cannot be represented in type 'int'
    #0 0x5644 in intq_erase /src/my/intq.c:31
    #1 0x5645 in main /src/programs/queue_basic.cpp:9

SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior /src/my/intq.c:31:16 in
"""
UBSAN_NULL = """\
/src/my/queue.c:155:14: runtime error: member access within null pointer of type 'struct queue_node_t'
    #0 0x5646 in queue_erase /src/my/queue.c:155
"""


class KnownClasses(unittest.TestCase):
    """A script whose run with nothing failing ends in a sanitizer's report of a
    class the scan has found already makes no plain run beside it; any other
    still does, and the plain run's finding is the script's."""

    def test_a_report_of_a_known_class_makes_no_plain_run(self):
        options = argparse.Namespace(timeout=10.0, seed="1", memcheck_every_run=0)
        commands = [("a", 1, b"a 1 "), ("g", None, b"g ")]
        reported = runs.Outcome(b"", ASAN_USE_AFTER_FREE.encode(), runs.SANITIZER_STATUS)
        crashed = runs.Outcome(b"", b"", -signal.SIGSEGV, signal_name="SIGSEGV")
        with tempfile.TemporaryDirectory() as directory:
            pair = judging.Pair("queue-basic", BIN, BIN, options, True, directory, "fork-server")
            self.addCleanup(pair.close)
            plain_runs = []
            real = pair.execute

            def execute(side, failing, script, detail=False, layout=0, memcheck=False, timeout=None):
                if side is pair.candidate and failing is runs.PLAIN:
                    plain_runs.append(script)
                    return crashed, 0
                return real(side, failing, script, detail, layout, memcheck, timeout)

            pair.execute = execute
            pair.side_by_side = lambda script, reference_failing, candidate_failing, attempt=0: reported
            for known, plain_made, kind in (((), 1, "crash"), ({"memory error"}, 0, "memory error"),
                                            ({"output", "crash"}, 1, "crash")):
                with self.subTest(known=known):
                    plain_runs.clear()
                    finding = pair.judge_script(commands, 5, known=known)
                    self.assertEqual((len(plain_runs), finding.kind), (plain_made, kind))


class ShrinkingSymbolizes(unittest.TestCase):
    """A sanitizer's finding is shrunk with reports that name no functions, and
    only the shortest script's run names them, as the report then does."""

    def test_only_the_shortest_scripts_run_names_the_functions(self):
        with tempfile.TemporaryDirectory() as where:
            named = os.path.join(where, "named")
            # A pop's use after free, its frames named only where the sanitizer symbolizes.
            fault = f"""
                if b"g" in data:
                    symbolized = "symbolize=0" not in os.environ.get("ASAN_OPTIONS", "")
                    if symbolized:
                        open({named!r}, "a").write("x")
                    report = {ASAN_USE_AFTER_FREE!r}
                    if not symbolized:
                        report = report.replace(" in queue_pop ", " (/x/queue-int+0x1) ")
                    answer(b"", report.encode(), {runs.SANITIZER_STATUS})
            """
            path = os.path.join(where, "queue-int")
            with open(path, "w") as stand_in:
                stand_in.write(STAND_IN.format(python=sys.executable, fault=textwrap.dedent(fault).strip(),
                                               real=os.path.join(BIN, "queue-int")))
            os.chmod(path, 0o755)
            options = argparse.Namespace(timeout=10.0, seed="1")
            pair = judging.Pair("queue-int", BIN, where, options, False, where)
            self.addCleanup(pair.close)
            commands = [("a", 1, b"a 1\n"), ("a", 2, b"a 2\n"), ("s", None, b"s\n"), ("g", None, b"g\n"),
                        ("p", None, b"p\n")]
            finding = pair.judge_run(commands, runs.PLAIN)
            self.assertEqual(finding.kind, "memory error")
            shrunk = shrink.shrink(pair, finding)
            self.assertEqual([letter for letter, _, _ in shrunk.commands], ["g"])
            self.assertEqual(shrunk.cause, "use after free: read in queue_pop (queue.c:81) of a block freed in "
                                           "queue_pop (queue.c:80)")
            with open(named) as runs_named:
                self.assertEqual(runs_named.read(), "x")


class Findings(unittest.TestCase):
    """What the sanitizers, the harness and the queue checks report becomes a
    class and a plain cause; the report leaves the standard error compared."""

    def outcome(self, stderr=b"", status=0, stdout=b"QUEUE PUSH 1 RETURN VALUE 1\n"):
        return runs.Outcome(stdout, stderr, status)

    def test_each_report_gets_its_class_and_cause(self):
        reference = self.outcome()
        for report, kind, cause in (
                (ASAN_USE_AFTER_FREE, "memory error",
                 "use after free: read in queue_pop (queue.c:81) of a block freed in queue_pop (queue.c:80)"),
                (ASAN_DOUBLE_FREE, "memory error", "double free in queue_clear (queue.c:190)"),
                (ASAN_BAD_FREE, "memory error",
                 "free of a block that malloc did not give (the caller's probe?) in queue_erase (queue.c:150)"),
                # Both blocks by the queue operation that allocated them, the node's helper inside it.
                (LSAN_LEAK, "leak", "2 blocks leaked, allocated in queue_insert (queue.c:96)"),
                (UBSAN_OVERFLOW, "undefined behaviour", "signed integer overflow: 2147483647 - -1 cannot be "
                                                        "represented in type 'int' in intq_erase (intq.c:31)"),
                (UBSAN_NULL, "crash", "member access within null pointer of type 'struct queue_node_t' in "
                                      "queue_erase (queue.c:155)")):
            with self.subTest(kind=kind, cause=cause):
                got = self.outcome(b"a line of the program's\n" + report.encode(), runs.SANITIZER_STATUS)
                self.assertEqual(got.stderr, b"a line of the program's\n")
                self.assertEqual(got.ending, "[ended by the sanitizer's report]")
                self.assertEqual(classify.classify(reference, got), (kind, cause))

    def test_standard_error_is_compared_whole_unless_a_sanitizer_ended_the_run(self):
        reference = self.outcome()
        rule = b"=" * 65 + b"\n"
        for stderr, status, kind, kept in (
                (rule, 0, "output", rule),
                (rule, runs.SANITIZER_STATUS, "output", rule),
                # A report's text from a run that ended otherwise is the program's own.
                (ASAN_USE_AFTER_FREE.encode(), 0, "output", ASAN_USE_AFTER_FREE.encode()),
                (b"a line\n" + rule + ASAN_USE_AFTER_FREE.encode(), runs.SANITIZER_STATUS, "memory error",
                 b"a line\n" + rule)):
            with self.subTest(stderr=stderr[:20], status=status):
                got = self.outcome(stderr, status)
                self.assertEqual(got.stderr, kept)
                self.assertEqual(classify.classify(reference, got)[0], kind)
        self.assertEqual(classify.classify(reference, self.outcome(rule))[1], f'line 2 is "[stderr] {"=" * 51}..." '
                                                                         'instead of "[exit status 0]"')

    def test_the_harness_and_the_checks_name_their_findings(self):
        reference = self.outcome()
        check = b"ERROR: queue check failed at command 2 (g): invariant: tail is not the last node"
        callback = b"ERROR: queue check failed at command 3 (r 1): callback protocol: comparator called with the" \
                   b" probe first"
        with open(os.path.join(SAMPLES, "harness_unknown_release.txt"), "rb") as sample:
            foreign = sample.read()
        for stderr, status, kind, cause in (
                (b"with-failing-alloc: 2 blocks left allocated\n", 98, "leak",
                 "2 blocks left allocated at the end of the run"),
                (foreign, 98, "memory error", "the queue released 1 block that malloc, calloc and realloc did not give "
                                              "(released twice, not a heap block, or obtained some other way)"),
                (check + b"\n", 105, "invariant", '"' + check.decode() + '"'),
                (callback + b"\n", 105, "callback protocol", '"' + callback.decode() + '"')):
            with self.subTest(kind=kind):
                self.assertEqual(classify.classify(reference, self.outcome(stderr, status)), (kind, cause))

    def test_outcomes_that_agree_have_no_class(self):
        self.assertIsNone(classify.classify(self.outcome(), self.outcome()))


class Reporting(unittest.TestCase):
    """The command's exit status, its shrunken script and its headline."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def candidate(self, fault, where=None):
        where = where or os.path.join(self.directory.name, "candidate", "bin")
        os.makedirs(where, exist_ok=True)
        for name in builds.PROGRAMS:
            path = os.path.join(where, "queue-" + name)
            with open(path, "w") as stand_in:
                stand_in.write(STAND_IN.format(python=sys.executable, fault=textwrap.dedent(fault).strip(),
                                               real=os.path.join(BIN, "queue-" + name)))
            os.chmod(path, 0o755)
        return where

    def run_compare(self, candidate, *options, reference=None, environment=None):
        # Four jobs unless a test says otherwise: the stand-ins are processes of Python's.
        return subprocess.run([sys.executable, TOOL, "--reference", reference or BIN, "--candidate", candidate,
                               "--no-cost", "--jobs", "4", *options], capture_output=True, text=True, check=False,
                              env=environment)

    def shortest(self, stdout):
        found = re.search(r"^    printf '(.*)' \| ", stdout, re.MULTILINE)
        self.assertIsNotNone(found, stdout)
        length = re.search(r"shortest script found: (\d+) command", stdout)
        return found.group(1), int(length.group(1))

    def headlines(self, stdout):
        return re.findall(r"^(queue-\w+): ([a-z -]+): (.*) \((?:remembered )?script \d+ of .*\)$", stdout,
                          re.MULTILINE)

    def test_identical_programs_agree(self):
        done = self.run_compare(BIN, "--scripts", "50")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"(?m)^queue_compare: all 200 scripts agree \(50 per program on queue-int, "
                                      r"queue-str, queue-rec, queue-basic; seed 1; \d+ scripts per second\)\n\Z")

    def test_a_different_status_shrinks_to_the_one_command_that_causes_it(self):
        done = self.run_compare(self.candidate("if b's' in data: answer(*real(data)[:2], 7)"), "--programs",
                                "basic", "--scripts", "100")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        script, length = self.shortest(done.stdout)
        self.assertEqual((script, length), ("s ", 1))
        self.assertIn("\n QUEUE SIZE: 0\n-[exit status 0]\n+[exit status 7]\n", done.stdout)
        self.assertEqual(self.headlines(done.stdout), [("queue-basic", "output", "ends [exit status 7] instead of [exit status 0]")])

    def test_a_crash_names_the_command_it_stops_at_and_keeps_the_lines_before(self):
        # A pop after a push kills the candidate, which has written the lines of
        # the commands before it.
        fault = """
            at = data.find(b"g")
            if at > 0 and b"a" in data[:at]:
                sys.stdout.buffer.write(real(data[:at])[0])
                sys.stdout.flush()
                import signal
                os.kill(os.getpid(), signal.SIGSEGV)
        """
        done = self.run_compare(self.candidate(fault), "--programs", "int", "--seed", "5", "--scripts", "100")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual([(name, kind) for name, kind, _ in self.headlines(done.stdout)], [("queue-int", "crash")])
        self.assertIn(": crash: killed by SIGSEGV at command 2 (`g`) (script ", done.stdout)
        self.assertEqual(self.shortest(done.stdout)[1], 2)
        self.assertRegex(done.stdout, r"\n QUEUE (PUSH|INSERT) .*\n(-.*\n)+\+\[killed by SIGSEGV\]\n")

    def test_a_crash_after_every_command_is_answered_is_one_at_the_end_of_input(self):
        fault = """
            if b"s" in data:
                sys.stdout.buffer.write(real(data)[0])
                sys.stdout.flush()
                import signal
                os.kill(os.getpid(), signal.SIGSEGV)
        """
        done = self.run_compare(self.candidate(fault), "--programs", "int", "--scripts", "100")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"\nqueue-int: crash: killed by SIGSEGV at the end of input, after command 1 "
                                      r"\(`s`\) \(script ")

    def test_a_width_script_past_the_time_limit_is_left_to_what_explains_it(self):
        # Only the width script is this long; the sizes are wrong in every script.
        fault = """
            if len(data) > 100000:
                time.sleep(60)
            out, err, status = real(data)[:3]
            answer(out.replace(b"QUEUE SIZE: ", b"QUEUE SIZE: 1"), err, status)
        """
        # Only the width script sleeps past this limit, even on a loaded machine.
        done = self.run_compare(self.candidate(fault), "--programs", "basic", "--scripts", "30", "--timeout", "5",
                                "--json", os.path.join(self.directory.name, "wide.json"))
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual([kind for _, kind, _ in self.headlines(done.stdout)], ["output"])
        note = ("queue-basic: the width script (script 0) ran past the time limit, which the differences above may "
                "explain; it is not reported as a time-out of its own")
        self.assertIn(note, done.stdout)
        with open(os.path.join(self.directory.name, "wide.json")) as written:
            self.assertIn(note, json.load(written)["programs"]["queue-basic"]["notes"])

    def test_a_time_out_kills_the_candidates_whole_process_group(self):
        children = os.path.join(self.directory.name, "children")
        fault = f"""
            if b"c" in data:
                import subprocess
                child = subprocess.Popen(["sleep", "60"])
                with open({children!r}, "a") as pids:
                    pids.write(f"{{child.pid}}\\n")
                time.sleep(60)
        """
        # The value queue's width script is the quickest, in a checked build too: a second is ample for
        # the reference, and the candidate's hang still costs each shrinking step only that second.
        done = self.run_compare(self.candidate(fault), "--programs", "basic", "--timeout", "1")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(self.headlines(done.stdout), [("queue-basic", "time-out", "timed out after 1 s")])
        self.assertEqual(self.shortest(done.stdout)[1], 1)
        with open(children) as pids:
            started = [int(pid) for pid in pids.read().split()]
        self.assertTrue(started)
        time.sleep(0.2)
        for pid in started:
            with self.subTest(pid=pid):
                # Gone, or a zombie that nobody has reaped yet.
                try:
                    with open(f"/proc/{pid}/stat") as stat:
                        self.assertEqual(stat.read().rsplit(")", 1)[1].split()[0], "Z")
                except FileNotFoundError:
                    pass

    def test_output_without_end_is_cut_in_bounded_memory(self):
        fault = """
            if b"p" in data:
                while True:
                    sys.stdout.buffer.write(b"QUEUE PRINT ITEM[0] = 1\\n" * 4096)
        """
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        done = self.run_compare(self.candidate(fault), "--programs", "int", "--scripts", "40", "--timeout", "20")
        peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(self.headlines(done.stdout),
                         [("queue-int", "output", f"output cut at {runs.OUTPUT_LIMIT} bytes")])
        self.assertRegex(done.stdout, r"\n\[\d+ more lines of the diff left out; the reference ended \[exit status 0\], "
                                      rf"the candidate \[output cut at {runs.OUTPUT_LIMIT} bytes\]\]\n")
        # The comparison itself is among the children measured; it keeps a few
        # streams of at most the limit each.
        self.assertLess(max(peak_kib, before), 400 * 1024)

    def test_a_candidate_that_cannot_start_is_a_usage_error(self):
        where = os.path.join(self.directory.name, "broken")
        os.makedirs(where)
        path = os.path.join(where, "queue-int")
        for content, mode, error in ((b"\x7fELF\x02\x01\x01 not a program", 0o755, "Exec format error"),
                                     (b"#!/no/such/interpreter\n", 0o755, "No such file or directory"),
                                     (b"#!/bin/sh\n", 0o644, "Permission denied")):
            with self.subTest(error=error):
                with open(path, "wb") as program:
                    program.write(content)
                os.chmod(path, mode)
                done = self.run_compare(where, "--programs", "int", "--scripts", "3")
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertIn(f"queue_compare: cannot start {path}: {error}", done.stderr)
                self.assertNotIn("Traceback", done.stderr)

    def test_a_reference_that_times_out_or_crashes_is_an_error_of_the_reference(self):
        # A limit that a stand-in's start on a loaded machine stays well within.
        for name, fault, ending in (("slow", "time.sleep(30)", "timed out after 5 s"),
                                    ("crashing", "import signal; os.kill(os.getpid(), signal.SIGSEGV)",
                                     "was killed by SIGSEGV")):
            with self.subTest(ending=ending):
                reference = self.candidate(f"if b'c' in data: {fault}", os.path.join(self.directory.name, name))
                done = self.run_compare(BIN, "--programs", "int", "--scripts", "50", "--timeout", "5",
                                        reference=reference)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertRegex(done.stderr, rf"^queue_compare: the reference {ending} \((printf '[^\n]*c[^\n]*' \| "
                                              rf"\S+/queue-int|\S+/queue-int, on a script of \d+ bytes)\), so the "
                                              rf"candidate cannot be judged against it\n\Z")
                self.assertEqual(self.headlines(done.stdout), [])

    def test_a_signal_ends_the_comparison_at_once_and_everything_it_started(self):
        # BIN against itself runs through fork servers and keeps scanning; the slow
        # stand-in, which differs on every size, keeps shrinking. The signal goes to
        # the comparison, or to its whole group as a terminal's Ctrl-C does.
        slow = self.candidate("if b's' in data:\n    time.sleep(0.5)\n    answer(*real(data)[:2], 7)")
        for candidate, phase, number, group in ((BIN, "scanning", signal.SIGINT, False),
                                                (BIN, "scanning", signal.SIGTERM, False),
                                                (slow, "shrinking", signal.SIGINT, False),
                                                (slow, "shrinking", signal.SIGTERM, False),
                                                (slow, "shrinking", signal.SIGINT, True)):
            with self.subTest(phase=phase, signal=number.name, group=group):
                temporary = tempfile.mkdtemp(dir=self.directory.name)
                progress = os.path.join(self.directory.name, "progress")
                if os.path.exists(progress):
                    os.remove(progress)
                process = subprocess.Popen(
                    [sys.executable, TOOL, "--reference", BIN, "--candidate", candidate, "--no-cost", "--jobs", "4",
                     "--programs", "rec", "--scripts", "5000" if phase == "scanning" else "8",
                     "--progress-file", progress],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env={**os.environ, "TMPDIR": temporary},
                    start_new_session=True)
                self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
                deadline = time.monotonic() + 60
                while process.poll() is None and time.monotonic() < deadline:
                    done, total = 0, 1
                    if os.path.exists(progress):
                        with open(progress) as file:
                            done, total = map(int, file.read().split())
                    if (0 < done < total) if phase == "scanning" else done == total:
                        break
                    time.sleep(0.05)
                if phase == "shrinking":
                    time.sleep(0.5)
                self.assertIsNone(process.poll(), "the comparison ended before the signal")
                self.assertTrue(in_session(process.pid), "no process of the comparison's found")
                sent = time.monotonic()
                (os.killpg if group else os.kill)(process.pid, number)
                try:
                    process.wait(timeout=10)
                finally:
                    stderr = process.stderr.read().decode()
                    process.stderr.close()
                self.assertLess(time.monotonic() - sent, 2.5)
                self.assertEqual(process.returncode, 128 + number, stderr)
                self.assertNotIn("Traceback", stderr)
                left = in_session(process.pid)
                for _ in range(20):
                    if not left:
                        break
                    time.sleep(0.05)
                    left = in_session(process.pid)
                self.assertEqual(left, [])
                self.assertEqual(os.listdir(temporary), [])

    def test_the_runs_at_work_at_one_time_are_the_cpus_it_may_use(self):
        # On one CPU, with no --jobs: no two runs overlap, through the scan, the
        # shrinking and the reruns of queue-int (whose size ends with status 7)
        # and the cost runs of queue-basic, under a stand-in valgrind. Every
        # program's run notes when it begins and ends, and valgrind that it ran.
        log = os.path.join(self.directory.name, "runs")
        noting = f"""
            import atexit
            def note(what, log={log!r}):
                with open(log, "a") as file:
                    file.write(f"{{what}} {{time.monotonic()}}\\n")
            note("+")
            atexit.register(note, "-")
        """
        fault = textwrap.dedent(noting) + "if b's' in data and REAL.endswith('queue-int'): answer(*real(data)[:2], 7)"
        reference = self.candidate(noting, os.path.join(self.directory.name, "reference", "bin"))
        candidate = self.candidate(fault)
        tools = os.path.join(self.directory.name, "tools")
        os.makedirs(tools)
        with open(os.path.join(tools, "valgrind"), "w") as valgrind:
            valgrind.write(f"""#!{sys.executable}
import os, subprocess, sys, time
with open({log!r}, "a") as file:
    file.write(f"valgrind {{time.monotonic()}}\\n")
out_file = next(a for a in sys.argv if a.startswith("--callgrind-out-file=")).split("=", 1)[1]
data = sys.stdin.buffer.read()
done = subprocess.run([sys.argv[-1]], input=data, capture_output=True)
with open(out_file, "w") as profile:
    profile.write(f"totals: {{len(data)}}\\n")
sys.stdout.buffer.write(done.stdout)
sys.exit(done.returncode)
""")
        os.chmod(os.path.join(tools, "valgrind"), 0o755)
        one_cpu = {min(os.sched_getaffinity(0))}
        done = subprocess.run([sys.executable, TOOL, "--reference", reference, "--candidate", candidate, "--programs",
                               "int,basic", "--scripts", "4"], capture_output=True, text=True, check=False,
                              env={**os.environ, "PATH": tools + os.pathsep + os.environ["PATH"]},
                              preexec_fn=lambda: os.sched_setaffinity(0, one_cpu))
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual([kind for _, kind, _ in self.headlines(done.stdout)], ["output"], done.stdout)
        self.assertRegex(done.stdout, r"--jobs 1\n")
        self.assertNotIn("queue-basic: cost left out", done.stdout)
        with open(log) as file:
            events = sorted((float(at), what) for what, at in (line.split() for line in file))
        at_work, most = 0, 0
        for _, what in events:
            at_work += {"+": 1, "-": -1}.get(what, 0)
            most = max(most, at_work)
        # Some hundred runs, the cost's 30 (of the programs, under valgrind) among them.
        self.assertGreater(len(events), 2 * 60)
        self.assertGreaterEqual(sum(what == "valgrind" for _, what in events), 30)
        self.assertEqual(most, 1)

    def test_a_closed_standard_output_ends_the_comparison_quietly_with_its_json(self):
        # Read by `head -n 1`, which leaves after the first of the stand-in's
        # notes; and read by nobody while the comparison, of BIN with itself, has
        # printed nothing yet.
        stand_in = self.candidate("if b's' in data: answer(*real(data)[:2], 7)")
        for candidate, reader in ((stand_in, "head"), (BIN, "nobody")):
            with self.subTest(reader=reader):
                path = os.path.join(self.directory.name, f"{reader}.json")
                read_end, write_end = os.pipe()
                process = subprocess.Popen([sys.executable, TOOL, "--reference", BIN, "--candidate", candidate,
                                            "--scripts", "3000", "--no-cost", "--json", path], stdout=write_end,
                                           stderr=subprocess.PIPE)
                self.addCleanup(lambda: process.poll() is None and process.kill())
                os.close(write_end)
                if reader == "head":
                    head = subprocess.run(["head", "-n", "1"], stdin=read_end, capture_output=True)
                    self.assertTrue(head.stdout.startswith(b"queue_compare: "), head.stdout)
                os.close(read_end)
                _, stderr = process.communicate(timeout=60)
                self.assertEqual((process.returncode, stderr), (141, b""))
                with open(path) as file:
                    result = json.load(file)
                self.assertEqual((result["status"], result["error"]), (141, "standard output was closed"))
                self.assertLess(result["checked"], 3000 * len(builds.PROGRAMS))

    def test_an_unsteady_candidate_is_shown_as_judged_and_said_so(self):
        counter = os.path.join(self.directory.name, "runs")
        fault = f"""
            if b"s" in data:
                with open({counter!r}, "a+") as runs:
                    runs.write("x")
                    runs.seek(0)
                    if len(runs.read()) % 2 == 0:
                        answer(*real(data)[:2], 7)
        """
        done = self.run_compare(self.candidate(fault), "--programs", "basic", "--scripts", "100")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("+[exit status 7]\n", done.stdout)
        self.assertRegex(done.stdout, r"\[the candidate differs so in [1-4] of 5 runs of this script: it does not "
                                      r"behave the same every time\]")

    def test_each_class_is_reported_once_and_the_rerun_repeats_every_option(self):
        candidate = self.candidate(STATUS_AND_ABORT)
        done = self.run_compare(candidate, "--programs", "str", "--seed", "a b", "--timeout", "3", "--jobs", "2",
                                "--scripts", "100")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(sorted(kind for _, kind, _ in self.headlines(done.stdout)), ["crash", "output"])
        reruns = re.findall(r"^rerun: (.*)$", done.stdout, re.MULTILINE)
        self.assertEqual(len(reruns), 2)
        for rerun in reruns:
            self.assertRegex(rerun, r"--programs str --scripts \d+ --seed 'a b' --timeout 3 --jobs 2 --no-cost$")
        again = subprocess.run(reruns[0], shell=True, capture_output=True, text=True, check=False,
                               cwd=os.getcwd())
        self.assertEqual(again.returncode, 1, again.stdout + again.stderr)
        self.assertEqual(self.headlines(again.stdout)[0], self.headlines(done.stdout)[0])

    def test_the_json_says_what_the_report_printed(self):
        fault = """
            if b"s" in data:
                answer(*real(data)[:2], 7)
        """
        for name, candidate, status in (("a difference", self.candidate(fault), 1), ("agreement", BIN, 0)):
            with self.subTest(name):
                path = os.path.join(self.directory.name, "report.json")
                done = self.run_compare(candidate, "--programs", "basic,int", "--scripts", "60", "--json", path)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                with open(path) as file:
                    result = json.load(file)
                self.assertEqual((result["status"], result["error"], result["checked"]), (status, None, 120))
                self.assertEqual(list(result["programs"]), ["queue-basic", "queue-int"])
                # Run with --no-cost: no program's costs were compared, and the JSON says so.
                self.assertEqual([p["cost_compared"] for p in result["programs"].values()], [False, False])
                for note in result["notes"]:
                    self.assertIn(note + "\n", done.stdout)
                # The stand-ins have no fork server, and say so.
                self.assertEqual(result["runner"], "fork-server" if candidate == BIN else "spawn")
                rate = re.search(r"; (\d+) scripts per second", done.stdout).group(1)
                self.assertEqual(rate, f"{result['scripts_per_second']:.0f}")
                printed = [(kind, cause) for _, kind, cause in self.headlines(done.stdout)]
                differences = [d for p in result["programs"].values() for d in p["differences"]]
                self.assertEqual([(d["class"], d["cause"]) for d in differences], printed)
                self.assertEqual(len(differences), 2 * (status == 1))
                for difference in differences:
                    self.assertIn(f"{difference['headline']}\nshortest script found: {difference['commands']} "
                                  f"command (shrunk from {difference['shrunk_from']}, in ", done.stdout)
                    self.assertIn("\n".join(difference["diff"]) + "\n\nrerun: " + difference["rerun"] + "\n",
                                  done.stdout)
                    self.assertIn(f"    {difference['command']}\n", done.stdout)
                    self.assertEqual((difference["script"], difference["commands"]), ("s ", 1))
                    self.assertIsNone(difference["unsteady"])
                    self.assertEqual(difference["diff"][-2:], ["-[exit status 0]", "+[exit status 7]"])

    def test_remembered_failures_run_first_and_say_when_they_pass(self):
        keep = os.path.join(self.directory.name, "kept")
        broken = self.candidate("if b's' in data: answer(*real(data)[:2], 7)")
        done = self.run_compare(broken, "--programs", "basic", "--scripts", "100", "--remember", keep)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        path = os.path.join(keep, "queue-basic.json")
        with open(path) as file:
            self.assertEqual([(e["script"], e["failing"], e["class"]) for e in json.load(file)],
                             [("s ", None, "output")])
        # Still broken: with no generated script at all, the remembered one is
        # what shows the difference.
        report = os.path.join(self.directory.name, "report.json")
        done = self.run_compare(broken, "--programs", "basic", "--scripts", "0", "--remember", keep, "--json", report)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn(f"queue-basic: output: ends [exit status 7] instead of [exit status 0] (remembered script 1 "
                      f"of {path})\n", done.stdout)
        self.assertEqual(self.shortest(done.stdout), ("s ", 1))
        with open(report) as file:
            program = json.load(file)["programs"]["queue-basic"]
        self.assertEqual(program["remembered"], [{"script": "s ", "failing": None, "class": "output",
                                                  "passes": False}])
        self.assertTrue(program["differences"][0]["remembered"])
        again = subprocess.run(re.search(r"^rerun: (.*)$", done.stdout, re.MULTILINE).group(1), shell=True,
                               capture_output=True, text=True, check=False)
        self.assertEqual(self.headlines(again.stdout), self.headlines(done.stdout))
        # Fixed: the old failure is named as passing, and no longer kept.
        done = self.run_compare(BIN, "--programs", "basic", "--scripts", "20", "--remember", keep, "--json", report)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("queue-basic: an old failure now passes: output, `s`\n", done.stdout)
        with open(report) as file:
            self.assertEqual(json.load(file)["programs"]["queue-basic"]["remembered"],
                             [{"script": "s ", "failing": None, "class": "output", "passes": True}])
        with open(path) as file:
            self.assertEqual(json.load(file), [])

    def test_remembered_failures_that_cannot_run_are_kept(self):
        # The stand-ins have no allocation harness, so a remembered allocation
        # failure cannot run; it stays beside what fails now.
        keep = os.path.join(self.directory.name, "kept")
        os.makedirs(keep)
        path = os.path.join(keep, "queue-basic.json")
        kept = {"script": "a 1 ", "failing": 1, "class": "allocation failure", "commands": [["a", 1, "a 1 "]]}
        with open(path, "w") as file:
            json.dump([kept], file)
        done = self.run_compare(self.candidate("if b's' in data: answer(*real(data)[:2], 7)"), "--programs", "basic",
                                "--scripts", "20", "--remember", keep)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        with open(path) as file:
            self.assertEqual([(e["script"], e["failing"], e["class"]) for e in json.load(file)],
                             [("s ", None, "output"), ("a 1 ", 1, "allocation failure")])

    def test_worker_processes_find_what_one_finds(self):
        candidate = self.candidate(STATUS_AND_ABORT)
        reports = {}
        # 40 scripts a program hold both classes in each, their first scripts among the first ten.
        for jobs in ("1", "4"):
            done = self.run_compare(candidate, "--programs", "int,rec", "--scripts", "40", "--jobs", jobs)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertEqual(sorted(kind for _, kind, _ in self.headlines(done.stdout)),
                             ["crash", "crash", "output", "output"])
            # The headlines name the first script of each class.
            reports[jobs] = re.findall(r"^(queue-.*\(script \d+ of seed 1\)|    printf .*)$", done.stdout, re.MULTILINE)
        self.assertEqual(reports["1"], reports["4"])

    def test_a_long_diff_is_cut_to_a_screenful(self):
        fault = """
            if b"p" in data:
                stdout, stderr, status = real(data)
                answer(stdout + b"QUEUE SIZE: 9\\n" * 100, stderr, status)
        """
        done = self.run_compare(self.candidate(fault), "--programs", "int", "--scripts", "100")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        diff = re.search(r"^--- reference.*?\n(.*?)\n\[(\d+) more lines of the diff left out; ", done.stdout,
                         re.MULTILINE | re.DOTALL)
        self.assertIsNotNone(diff, done.stdout)
        self.assertEqual(len(diff.group(1).split("\n")), compare_report.DIFF_LINES - 1)
        self.assertGreater(int(diff.group(2)), 60)

    def test_a_queue_that_refuses_its_65th_element_is_a_long_queue(self):
        # A shell's stand-in, not Python's: shrinking the width script takes hundreds of runs, one after another.
        candidate = os.path.join(self.directory.name, "candidate", "bin")
        os.makedirs(candidate)
        with open(os.path.join(candidate, "queue-basic"), "w") as stand_in:
            # The status of the real program, through descriptor 4; its stdout without the line, to descriptor 3.
            stand_in.write("#!/bin/sh\nexec 3>&1\n"
                           f"status=$( {{ {{ {shlex.quote(os.path.join(BIN, 'queue-basic'))}; echo $? >&4; }} | "
                           "grep -v '^QUEUE PRINT ITEM\\[64\\]' >&3; } 4>&1 )\nexit $status\n")
        os.chmod(os.path.join(candidate, "queue-basic"), 0o755)
        started = os.times()
        # Of seed 1 the width script and script 82 queue a 65th element: two that show it, one headline.
        done = self.run_compare(candidate, "--programs", "basic", "--scripts", "83")
        ended = os.times()
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual([(name, kind) for name, kind, _ in self.headlines(done.stdout)],
                         [("queue-basic", "long queue")])
        self.assertIn(", in a script that queues 65 elements (script", done.stdout)
        self.assertLessEqual(self.shortest(done.stdout)[1], 70)
        # The comparison's CPU seconds and its runs': a loaded machine does not stretch them as it does the clock.
        self.assertLess(ended.children_user + ended.children_system - started.children_user - started.children_system,
                        120)

    def test_allocation_failures_run_through_both_harnesses(self):
        # Stand-in harnesses: the reference's runs the real program and says it
        # made 3 allocations; the candidate's answers 0 to a push when one fails.
        harness = """#!{python} -S
import os, sys
""" + RUN + """name, failing = sys.argv[1], int(sys.argv[2])
stdout, stderr, status = run([{bin!r} + "/" + name], sys.stdin.buffer.read())
if len(sys.argv) > 3:
    open(sys.argv[3], "w").write("3\\n")
if {candidate} and failing > 0:
    stdout = stdout.replace(b"PUSH 1 RETURN VALUE 1", b"PUSH 1 RETURN VALUE 0")
sys.stdout.buffer.write(stdout)
sys.stderr.buffer.write(stderr)
sys.exit(status)
"""
        builds = {}
        for side in ("reference", "candidate"):
            build = os.path.join(self.directory.name, side)
            os.makedirs(os.path.join(build, "harness"))
            os.symlink(BIN, os.path.join(build, "bin"))
            path = os.path.join(build, "harness", "with-failing-alloc")
            with open(path, "w") as stand_in:
                stand_in.write(harness.format(python=sys.executable, bin=BIN, candidate=side == "candidate"))
            os.chmod(path, 0o755)
            builds[side] = os.path.join(build, "bin")
        # Seed 1 pushes a 1 in 5 of its first 20 scripts of queue-int.
        done = self.run_compare(builds["candidate"], "--programs", "int", "--scripts", "20",
                                reference=builds["reference"])
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        ((name, kind, cause),) = self.headlines(done.stdout)
        self.assertEqual(kind, "allocation failure")
        self.assertRegex(cause, r'^with allocation [1-3] failing: line 1 is "QUEUE PUSH 1 RETURN VALUE 0" instead of '
                                r'"QUEUE PUSH 1 RETURN VALUE 1"$')
        script, length = self.shortest(done.stdout)
        self.assertEqual(length, 1)
        self.assertRegex(done.stdout, r"\| \S+/candidate/harness/with-failing-alloc queue-int [1-3]\n")

    def test_a_release_of_a_block_that_malloc_did_not_give_is_a_memory_error(self):
        # A candidate harness that says what the real one says of a queue whose
        # nodes come from aligned_alloc, in a sanitized build (whose sanitizers see
        # no fault in that) and in a plain one.
        real_harness = os.path.normpath(os.path.join(BIN, "..", "harness", "with-failing-alloc"))
        if builds.harness_missing(BIN):
            self.skipTest(f"no harness beside {BIN}")
        with open(os.path.join(SAMPLES, "harness_unknown_release.txt"), "rb") as sample:
            foreign = sample.read()
        harness = """#!{python} -S
import subprocess, sys
done = subprocess.run([{real!r}, *sys.argv[1:]], stdin=sys.stdin, capture_output=True)
sys.stdout.buffer.write(done.stdout)
sys.stderr.buffer.write(done.stderr + {foreign!r})
sys.exit(98)
"""
        for marker in ("# __asan_init", ""):
            with self.subTest(sanitized=bool(marker)):
                build = os.path.join(self.directory.name, "sanitized" if marker else "plain")
                programs = self.candidate(marker, os.path.join(build, "bin"))
                os.makedirs(os.path.join(build, "harness"))
                path = os.path.join(build, "harness", "with-failing-alloc")
                with open(path, "w") as stand_in:
                    stand_in.write(harness.format(python=sys.executable, real=real_harness, foreign=foreign))
                os.chmod(path, 0o755)
                done = self.run_compare(programs, "--programs", "int", "--scripts", "20")
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(self.headlines(done.stdout), [
                    ("queue-int", "memory error", "the queue released 1 block that malloc, calloc and realloc did "
                                                  "not give (released twice, not a heap block, or obtained some "
                                                  "other way)")])
                self.assertRegex(done.stdout, r"\| \S+/harness/with-failing-alloc queue-int 0\n")

    def test_what_is_left_out_is_said_in_one_line(self):
        candidate = self.candidate("")
        bare = {key: value for key, value in os.environ.items() if key != "PATH"}
        bare["PATH"] = os.path.join(self.directory.name, "no-tools")
        done = subprocess.run([sys.executable, TOOL, "--reference", BIN, "--candidate", candidate, "--programs",
                               "int", "--scripts", "5"], capture_output=True, text=True, check=False, env=bare)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        # The reference's harness is named when it is missing too.
        harness = next(path for path in (os.path.normpath(os.path.join(d, "..", "harness", "with-failing-alloc"))
                                         for d in (BIN, candidate)) if not os.path.exists(path))
        self.assertIn(f"queue_compare: allocation-failure runs left out: no harness at {harness}: build with the "
                      "linker's --wrap\n", done.stdout)
        self.assertIn("queue_compare: cost left out: valgrind is not installed\n", done.stdout)
        # Memcheck looks into compiled programs only; without valgrind it says so once.
        done = subprocess.run([sys.executable, TOOL, "--reference", BIN, "--candidate", BIN, "--programs", "int",
                               "--scripts", "5"], capture_output=True, text=True, check=False, env=bare)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stdout.count("queue_compare: memcheck runs left out: valgrind is not installed\n"), 1)

    def test_a_build_directory_without_bin_says_where_the_programs_are(self):
        build = os.path.join(self.directory.name, "build-mine")
        self.candidate("", os.path.join(build, "bin"))
        done = self.run_compare(build, "--programs", "int")
        self.assertEqual(done.returncode, 2)
        self.assertIn(f"no program {build}/queue-int; the programs of a build are in {build}/bin", done.stderr)
        done = self.run_compare(self.directory.name + "/nothing", "--programs", "int")
        self.assertEqual(done.returncode, 2)
        self.assertIn(f"no program {self.directory.name}/nothing/queue-int\n", done.stderr)

    def test_the_printf_command_writes_the_script_byte_for_byte(self):
        rng = random.Random(3)
        for data in [bytes(range(256)), b"%d %% \\ ' \" \\n", *(rng.randbytes(40) for _ in range(20))]:
            written = subprocess.run(["sh", "-c", runs.shell_printf(data)], capture_output=True, check=True)
            self.assertEqual(written.stdout, data)


class Cost(unittest.TestCase):
    """The cost comparison, with a stand-in for the cost module, after a program's
    scripts agree."""

    class Finding:
        operation = "push"

        def describe(self):
            return "push: 120 instructions at 100 elements, 9,120 at 10,000"

    def setUp(self):
        # A sanitized program, as the bytes tell it, with its unsanitized copy.
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.build = self.directory.name
        for folder, marker in (("bin", "# __asan_init"), (os.path.join("unsanitized", "bin"), "")):
            os.makedirs(os.path.join(self.build, folder))
            path = os.path.join(self.build, folder, "queue-int")
            with open(path, "w") as stand_in:
                stand_in.write(STAND_IN.format(python=sys.executable, fault=marker,
                                               real=os.path.join(BIN, "queue-int")))
            os.chmod(path, 0o755)

    def run_main(self, module):
        class Unavailable(Exception):
            pass

        module.Unavailable = Unavailable
        real_cost = sys.modules.get(compare_cli.COST_STEP)
        which = compare_cli.shutil.which
        sys.modules[compare_cli.COST_STEP] = module  # what the comparison imports as its cost step
        compare_cli.shutil.which = lambda name: "/usr/bin/" + name
        argv = sys.argv
        programs = os.path.join(self.build, "bin")
        sys.argv = [TOOL, "--reference", programs, "--candidate", programs, "--programs", "int", "--scripts", "5"]
        output = io.StringIO()
        try:
            with contextlib.redirect_stdout(output):
                status = compare_cli.main()
        finally:
            compare_cli.shutil.which, sys.argv = which, argv
            if real_cost is None:
                sys.modules.pop(compare_cli.COST_STEP, None)
            else:
                sys.modules[compare_cli.COST_STEP] = real_cost
        return status, output.getvalue()

    def test_a_cost_finding_is_a_difference_with_its_figures(self):
        calls = []

        class Module:
            @staticmethod
            def compare_costs(reference, candidate, kind, timeout):
                calls.append((reference, candidate, kind))
                return [Cost.Finding()]

        status, output = self.run_main(Module)
        self.assertEqual(status, 1, output)
        program = os.path.join(self.build, "unsanitized", "bin", "queue-int")
        self.assertEqual(calls, [(program, program, "int")])
        self.assertIn("queue-int: cost: push grows faster with the queue's length than the reference's\n"
                      "    push: 120 instructions at 100 elements, 9,120 at 10,000\n", output)

    def test_a_cost_module_that_cannot_measure_says_why(self):
        class Module:
            @staticmethod
            def compare_costs(reference, candidate, kind, timeout):
                raise Module.Unavailable("valgrind cannot run queue-int")

        status, output = self.run_main(Module)
        self.assertEqual(status, 0, output)
        self.assertIn("queue-int: cost left out: valgrind cannot run queue-int\n", output)

    def test_a_sanitized_program_without_its_unsanitized_copy_is_left_out(self):
        os.remove(os.path.join(self.build, "unsanitized", "bin", "queue-int"))

        class Module:
            @staticmethod
            def compare_costs(reference, candidate, kind, timeout):
                raise AssertionError("measured a sanitized program")

        status, output = self.run_main(Module)
        self.assertEqual(status, 0, output)
        copy = os.path.join(self.build, "unsanitized", "bin", "queue-int")
        self.assertIn(f"queue-int: cost left out: queue-int is sanitized, and there is no {copy}\n", output)


def main():
    global BIN
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    options, rest = parser.parse_known_args()
    BIN = os.path.abspath(options.bin)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
