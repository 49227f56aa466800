#!/usr/bin/env python3
"""tools/queue_runner.py and the fork server against this build: a run through
the server gives the same standard output, standard error, status and count of
allocations as the program or the allocation harness started for that run;
output past the limit is cut, and a candidate queue that hangs or crashes (the
fixture queues built with such a fault) ends as a started process does; a
server that has gone is started again, and one that cannot start says why.

    runner_test.py --bin DIR [--fixture-build DIR] [unittest options]
    runner_test.py --bin DIR --fixture-build DIR --build-fixtures [CMAKE_ARG...]

The fixture queues are read from --fixture-build, which the second form builds
(a temporary folder built first without it).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SAMPLES = os.path.join(ROOT, "tests", "support", "memory_report_samples")
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "harness"))
from queue_harness import builds, fork_server, generate, reports, runs, sandbox  # noqa: E402, after its path

import fixture_faults  # noqa: E402, beside this test: the fixture builds whose fault it picks

BIN = None
FIXTURE_BUILD = None
CMAKE_ARGS = []
LIMIT = 4 << 20
TIMEOUT = 20

# Handwritten scripts: results, each error status, words and records at their
# edges, and an input larger than a pipe holds at once.
SCRIPTS = [
    ("queue-int", b"a 5 a 0x1F i 7 p g r 5 s q"),
    ("queue-int", b"a 1 i -3 i 2 c p s g"),
    ("queue-int", b"a 08"),
    ("queue-int", b"a 1 Z"),
    ("queue-int", b"a 0x"),
    ("queue-int", b""),
    ("queue-int", b"a 7 " * 30000 + b"r 7 s"),
    ("queue-str", b"a abc i b i zz r abc p g s c"),
    ("queue-str", b"a " + b"w" * 129 + b" p"),
    ("queue-rec", b"i 3 a i 1 b i 3 b p r 3 a p g"),
    ("queue-basic", b"a -1 i 4 a 2 p g g g g s"),
]


def generated(count):
    """Scripts of the comparison's own, a few of each program."""
    found = []
    for kind in builds.PROGRAMS:
        for index in range(count):
            commands = generate.generate(generate.Elements(kind), "1", index)
            found.append((f"queue-{kind}", b"".join(text for _, _, text in commands)))
    return found


def started(argv, script, count_file=None, environment=None):
    """The run as a started process gives it."""
    done = subprocess.run(argv, input=script, capture_output=True, timeout=TIMEOUT, env=environment)
    calls = None
    if count_file:
        with open(count_file) as counted:
            text = counted.read().strip()
        os.unlink(count_file)
        calls = int(text) if text else None
    return done.stdout, done.stderr, done.returncode, calls


def printing(size):
    """A script for queue-int whose result lines are SIZE bytes (at least 2 KiB):
    prints of a queue of 64 elements, then pushes, of 27 bytes and the value's
    digits each. The queue stays short: a build with a queue under test checks
    it after every command."""
    queued = 64
    per_print = sum(len(b"QUEUE PRINT ITEM[%d] = 1\n" % i) for i in range(queued))
    prints, rest = divmod(size - 28 * queued, per_print)
    if prints and rest < 3 * 28:
        prints, rest = prints - 1, rest + per_print
    pushes = rest // 28
    extra = rest - 28 * pushes
    values = []
    for _ in range(pushes):
        digits = 1 + min(extra, 9)
        extra -= digits - 1
        values.append(10 ** (digits - 1))
    return b"a 1 " * queued + b"p " * prints + b"".join(b"a %d " % value for value in values)


def served(server, program, failing, script, limit=LIMIT, timeout=TIMEOUT, layout=0):
    result = server.run(program, failing, script, timeout, limit, layout)
    return result.stdout, result.stderr, result.returncode, result.calls


class Build:
    """A build's programs, harness and fork server."""

    def __init__(self, bin_dir):
        self.bin = bin_dir
        self.harness = os.path.normpath(os.path.join(bin_dir, "..", "harness", "with-failing-alloc"))

    @property
    def server_path(self):
        return builds.server_path(self.bin)

    def argv(self, program, failing, count_file):
        if failing is None:
            return [os.path.join(self.bin, program)]
        return [self.harness, program, str(failing), count_file]


class SameAsStarted(unittest.TestCase):
    """Each script through the server and through a started process, plainly,
    with no allocation failing and with the k-th failing for several k."""

    @classmethod
    def setUpClass(cls):
        cls.build = Build(BIN)
        if cls.build.server_path is None:
            raise unittest.SkipTest(f"no fork server beside {BIN}")
        cls.environment = runs.sanitizer_environment(False)
        cls.server = fork_server.ForkServer(cls.build.server_path, cls.environment)
        cls.work = tempfile.mkdtemp(prefix="runner-test-")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.work)

    def check(self, program, failing, script):
        count_file = os.path.join(self.work, "count") if failing is not None else None
        expected = started(self.build.argv(program, failing, count_file), script, count_file, self.environment)
        got = served(self.server, program, failing, script)
        self.assertEqual(got, expected)
        return expected

    def test_plain_and_failing_runs_give_what_a_started_process_gives(self):
        for program, script in SCRIPTS + generated(8):
            with self.subTest(program=program, script=script[:60]):
                self.check(program, None, script)
                calls = self.check(program, 0, script)[3]
                # The first, second and last allocation failing, and one between.
                for failing in sorted({1, 2, (calls + 1) // 2, calls} & set(range(1, calls + 1))):
                    self.check(program, failing, script)

    def test_a_layout_moves_the_blocks_and_nothing_a_sound_run_gives(self):
        # The blocks the child keeps before the program are neither counted nor
        # left over, with the sanitizers' allocator or the plain one alike.
        for program, script in SCRIPTS[:2] + SCRIPTS[-1:] + generated(2):
            for layout in (1, 2, 0xFFFFFFFF):
                for failing in (None, 0, 1):
                    with self.subTest(program=program, script=script[:40], layout=layout, failing=failing):
                        count_file = os.path.join(self.work, "count") if failing is not None else None
                        expected = started(self.build.argv(program, failing, count_file), script, count_file,
                                           self.environment)
                        self.assertEqual(served(self.server, program, failing, script, layout=layout), expected)

    def test_each_stream_is_whole_where_the_two_outgrow_the_servers_buffer(self):
        # One buffer, from 64 KiB doubling, holds both streams: standard output
        # just below, at and just past each size, with no standard error and with
        # lines of 38 and 46 bytes, in a server of its own for each run.
        for growth in (65536 << doubling for doubling in range(5)):
            for size in (growth - 46, growth - 1, growth, growth + 1):
                for ending in (b"", b"#", b"a x"):
                    with self.subTest(size=size, ending=ending):
                        script = printing(size) + ending
                        expected = started([os.path.join(BIN, "queue-int")], script, environment=self.environment)
                        self.assertEqual(len(expected[0]), size)
                        with fork_server.ForkServer(self.build.server_path, self.environment) as server:
                            got = served(server, "queue-int", None, script)
                        for name, ours, theirs in zip(("stdout", "stderr"), got, expected):
                            # Where they part, rather than a diff of megabytes.
                            differs = None if ours == theirs else next(
                                (i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b), None)
                            self.assertEqual((len(ours), differs), (len(theirs), None), name)
                        self.assertEqual(got[2:], expected[2:])

    def test_output_past_the_limit_is_cut_as_the_comparison_cuts_it(self):
        # About 1 MiB of output, and over 4 MiB for the comparison's own limit.
        script = b"a 1 " * 200 + b"p " * 200
        for limit, long_script in ((1000, script), (65536, script), (65537, script), (LIMIT, script * 5)):
            with self.subTest(limit=limit):
                expected = runs.run([os.path.join(BIN, "queue-int")], long_script, TIMEOUT, self.environment,
                                    limit)
                result = self.server.run("queue-int", None, long_script, TIMEOUT, limit)
                self.assertTrue(result.cut)
                self.assertEqual(expected.cut, limit)
                self.assertEqual((result.stdout, result.returncode, result.timed_out),
                                 (expected.stdout, expected.status, False))
                self.assertEqual(len(result.stdout), limit)
        # Exactly the limit is not past it.
        whole = self.server.run("queue-int", None, script, TIMEOUT, LIMIT).stdout
        exact = self.server.run("queue-int", None, script, TIMEOUT, len(whole))
        self.assertEqual((exact.cut, exact.returncode, exact.stdout), (False, 0, whole))

    def test_an_unknown_program_is_refused_and_the_server_goes_on(self):
        with self.assertRaisesRegex(fork_server.RunnerError, "no program named queue-none"):
            self.server.run("queue-none", None, b"", TIMEOUT, LIMIT)
        self.assertEqual(served(self.server, "queue-int", None, b"s")[:3], (b"QUEUE SIZE: 0\n", b"", 0))


class Lifetime(unittest.TestCase):
    """A server that has gone is started again; one that cannot start says why;
    one whose client has gone ends."""

    def setUp(self):
        self.path = builds.server_path(BIN)
        if self.path is None:
            self.skipTest(f"no fork server beside {BIN}")

    def test_a_killed_server_is_started_again_and_the_run_retried(self):
        with fork_server.ForkServer(self.path) as server:
            first = server.process.pid
            os.kill(first, signal.SIGKILL)
            self.assertEqual(served(server, "queue-int", None, b"a 3 p")[:3],
                             (b"QUEUE PUSH 3 RETURN VALUE 1\nQUEUE PRINT ITEM[0] = 3\n", b"", 0))
            self.assertNotEqual(server.process.pid, first)

    def test_a_server_that_cannot_start_says_why(self):
        self.addCleanup(setattr, fork_server, "START_TIMEOUT", fork_server.START_TIMEOUT)
        fork_server.START_TIMEOUT = 1
        with tempfile.TemporaryDirectory() as work:
            script = os.path.join(work, "dies")
            with open(script, "w") as dies:
                dies.write("#!/bin/sh\necho 'cannot map the shadow memory' >&2\nexit 3\n")
            os.chmod(script, 0o755)
            cases = [(os.path.join(work, "absent"), "cannot start .*absent: No such file or directory"),
                     (work, "cannot start .*: Permission denied"),
                     (script, "did not start: exit status 3: cannot map the shadow memory"),
                     ("/bin/cat", "did not start: no greeting in 1 s")]
            for path, reason in cases:
                with self.subTest(path=path):
                    with self.assertRaisesRegex(fork_server.RunnerError, reason):
                        fork_server.ForkServer(path)

    def test_a_reply_longer_than_asked_for_is_no_reply(self):
        # A server is the candidate's program: one that announces 1 TiB of output is not read.
        with tempfile.TemporaryDirectory() as work:
            script = os.path.join(work, "boasts")
            head = fork_server.REPLY.pack(0, 0, 0, 0, 0, -1, 1 << 40, 0)
            with open(script, "w") as boasts:
                boasts.write(f"#!{sys.executable}\nimport sys\nsys.stdout.buffer.write({fork_server.HELLO!r})\n"
                             f"sys.stdout.flush()\nsys.stdin.buffer.read(40)\nsys.stdout.buffer.write({head!r})\n"
                             "sys.stdout.flush()\nsys.stdin.buffer.read()\n")
            os.chmod(script, 0o755)
            started = time.monotonic()
            with fork_server.ForkServer(script) as server:
                with self.assertRaisesRegex(fork_server.RunnerError, "ended twice"):
                    server.run("queue-int", None, b"a 1", timeout=5, limit=1 << 20)
            # Read, it would hold the client until the server ends, which is never.
            self.assertLess(time.monotonic() - started, 30)

    def test_a_server_started_without_address_randomisation_turns_it_back_on(self):
        if shutil.which("setarch") is None:
            self.skipTest("no setarch")
        no_randomisation = 0x0040000  # ADDR_NO_RANDOMIZE
        with fork_server.ForkServer(self.path, launch=lambda argv, _: ["setarch", "-R", *argv]) as server:
            with open(f"/proc/{server.process.pid}/personality") as persona:
                self.assertEqual(int(persona.read(), 16) & no_randomisation, 0)
            self.assertEqual(served(server, "queue-int", None, b"a 3 s")[2], 0)

    def test_a_server_whose_client_has_gone_ends(self):
        server = fork_server.ForkServer(self.path)
        process = server.process
        process.stdin.close()
        self.assertEqual(process.wait(timeout=10), 0)
        server.close()

    def test_the_server_reads_its_zeroed_data_only_where_its_children_scan_for_leaks_at_exit(self):
        # Read, the data's pages are mapped in every child, which a scan needs and every
        # other run pays for at its fork and its exit.
        if not os.path.exists("/proc/self/pagemap"):
            self.skipTest("no /proc/PID/pagemap")
        plain = {name: value for name, value in os.environ.items() if name not in runs.SANITIZER_OPTIONS}
        cases = [("no options: the sanitizer's default scans", plain, True),
                 ("the comparison's runs", runs.sanitizer_environment(False), False),
                 ("the comparison's runs that scan", runs.sanitizer_environment(False, scan=True), True),
                 ("the last word is LSAN_OPTIONS'",
                  dict(plain, ASAN_OPTIONS="leak_check_at_exit=0", LSAN_OPTIONS="leak_check_at_exit=1"), True),
                 ("the last word of one variable",
                  dict(plain, ASAN_OPTIONS="leak_check_at_exit=1:leak_check_at_exit=false"), False)]
        for label, environment, read in cases:
            with self.subTest(label), fork_server.ForkServer(self.path, environment) as server:
                mapped = zeroed_data_mapped(server.process.pid, self.path)
                if read:
                    self.assertGreater(mapped, 0.9)
                else:
                    self.assertLess(mapped, 0.5)


def zeroed_data_mapped(pid, program):
    """The share of the pages of PROGRAM's zeroed data (the mapping that follows
    its file's) that are mapped in process PID, as its page map shows them."""
    with open(f"/proc/{pid}/maps") as maps:
        spans = [(line.split()[0].split("-"), line.split()[5:]) for line in maps]
    ends = [int(end, 16) for (_, end), path in spans if path == [os.path.realpath(program)]]
    data = [(int(start, 16), int(end, 16)) for (start, end), path in spans if not path and int(start, 16) == max(ends)]
    if not data:
        raise AssertionError(f"{program} has no zeroed data mapped after its file in process {pid}")
    start, end = data[0]
    pages = (end - start) // 4096
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        pagemap.seek(start // 4096 * 8)
        entries = pagemap.read(pages * 8)
    present = sum(entries[at + 7] >> 7 for at in range(0, len(entries), 8))
    return present / pages


def children(pid):
    """The processes whose parent is PID."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append((int(entry), int(fields[2])))  # pid, process group
    return found


class Faults(unittest.TestCase):
    """The fixture queues built with a fault, through the server as through a
    started process: a queue that crashes (an erase that empties it walks on from
    the null head), a value queue that hangs (a clear that never moves past the
    head), and one that leaks (an insert into an empty queue leaks a node)."""

    @classmethod
    def setUpClass(cls):
        cls.temporary = None
        if FIXTURE_BUILD:
            folder = FIXTURE_BUILD
        else:
            cls.temporary = folder = tempfile.mkdtemp(prefix="runner-fixtures-")
            build_fixtures(folder)
        if os.path.exists(os.path.join(folder, NO_SERVER)):
            raise unittest.SkipTest("no fork server: the linker has no --wrap")
        if not os.path.isdir(folder):
            raise AssertionError(f"{folder}: the fixtures are not built (runner_test.py --build-fixtures)")
        cls.folder = folder

    @classmethod
    def tearDownClass(cls):
        if cls.temporary:
            shutil.rmtree(cls.temporary)

    def built(self, variant):
        """The fixtures built as VARIANTS names, and a server of that build."""
        self.build = Build(os.path.join(self.folder, variant, "bin"))
        self.assertIsNotNone(self.build.server_path, f"{self.folder}/{variant} holds no fork server")
        server = fork_server.ForkServer(self.build.server_path)
        self.addCleanup(server.close)
        return server

    def test_a_leak_is_named_by_the_harness_check_as_in_the_harness(self):
        server = self.built("leak")
        script = b"i 1 i 2 p g g"
        with tempfile.TemporaryDirectory() as work:
            count_file = os.path.join(work, "count")
            given = {}
            for failing in (None, 0, 1, 2):
                with self.subTest(failing=failing):
                    expected = started(self.build.argv("queue-basic", failing, count_file), script,
                                       count_file if failing is not None else None)
                    given[failing] = served(server, "queue-basic", failing, script)
                    self.assertEqual(given[failing], expected)
        self.assertEqual(given[None][1:3], (b"", 0))
        self.assertEqual(given[0][1:], (b"with-failing-alloc: 1 blocks left allocated\n", 98, 3))

    def test_the_harness_names_a_release_of_a_block_malloc_did_not_give_as_the_sample_and_the_comparison_do(self):
        # The fixture queue with its nodes from aligned_alloc: what the harness
        # prints is the sample that the report reader's tests and the comparison's
        # read, and the comparison names it as the memory error it is.
        self.built("aligned")
        argv = self.build.argv("queue-int", 0, "/dev/null")[:3]
        done = subprocess.run(argv, input=b"a 1 g", capture_output=True, timeout=TIMEOUT)
        with open(os.path.join(SAMPLES, "harness_unknown_release.txt"), "rb") as sample:
            self.assertEqual((done.stderr, done.returncode), (sample.read(), 98))
        compared = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "queue_compare.py"), "--reference", BIN,
                                   "--candidate", self.build.bin, "--programs", "int", "--scripts", "20",
                                   "--jobs", "4", "--no-cost"], capture_output=True, text=True, timeout=300)
        self.assertEqual(compared.returncode, 1, compared.stdout + compared.stderr)
        self.assertRegex(compared.stdout, r"(?m)^queue-int: memory error: the queue released 1 block that malloc, "
                                          r"calloc and realloc did not give .*\(script \d+ of seed 1\)$")

    def test_a_fault_on_where_a_node_lies_shows_in_some_layouts_and_each_layout_repeats(self):
        # The value queue's get keys its shortcut by the head's 64-byte line: a pop
        # onto a node in the same line leaves it on the popped head's position.
        server = self.built("line")
        script = b"a 1 a 2 g"
        shown = {layout: served(server, "queue-basic", None, script, layout=layout)[1:3] for layout in range(1, 17)}
        self.assertEqual({layout: served(server, "queue-basic", None, script, layout=layout)[1:3]
                          for layout in shown}, shown)
        broken = (b"ERROR: queue check failed at command 3 (g): invariant: intq_get at the size gives a value\n", 105)
        self.assertEqual(set(shown.values()), {(b"", 0), broken})

    def test_memcheck_names_a_read_of_a_field_never_set_and_shrinks_under_it(self):
        # The value queue's erase sweeps out the nodes whose mark it cleared; an
        # inserted node's mark was never set. The plain build is what memcheck runs.
        # Each shrinking step is a run of valgrind: seed 1047 shows the read in a
        # script of 5 commands, where seed 1 takes one of 37, twice the time.
        if shutil.which("valgrind") is None:
            self.skipTest("valgrind is not installed")
        self.built("mark")
        done = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "queue_compare.py"), "--reference", BIN,
                               "--candidate", self.build.bin, "--programs", "basic", "--scripts", "10", "--no-cost",
                               "--seed", "1047", "--jobs", "4", "--memcheck-every", "1"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"(?m)^queue-basic: memory error: uninitialised value used in intq_erase "
                                      r"\(intq\.c:\d+\) at command \d+ \(`r \d+`\) \(script \d+ of seed 1047\)$")
        self.assertRegex(done.stdout, r"(?m)^    printf '[^']*' \| valgrind -q --tool=memcheck .*--track-origins=yes "
                                      r".* " + re.escape(os.path.join(self.build.bin, "queue-basic")) + "$")

    def test_memcheck_runs_through_one_server_each_with_its_own_report(self):
        # One valgrind for every run: a clean run after a reported one must not
        # take that report, and each must end as memcheck on a started program does.
        if shutil.which("valgrind") is None:
            self.skipTest("valgrind is not installed")
        self.built("mark")
        side = runs.Side(self.build.bin, "queue-basic")
        served_runs = runs.ForkServerRunner("queue-basic", TIMEOUT, tempfile.gettempdir())
        self.addCleanup(served_runs.close)
        started_runs = runs.SpawnRunner("queue-basic", TIMEOUT, tempfile.gettempdir())
        for script in (b"a 1 i 2 r 0", b"a 1 a 2 p r 1", b"i 2 a 1 r 1 p"):
            with self.subTest(script=script):
                got = served_runs.run(side, runs.PLAIN, script, memcheck=True)
                expected = started_runs.run(side, runs.PLAIN, script, memcheck=True)
                self.assertEqual((got.stdout, got.stderr, got.ending), (expected.stdout, expected.stderr,
                                                                         expected.ending))
                self.assertEqual(reports.memory_cause(got.report.decode()),
                                 reports.memory_cause(expected.report.decode()))
        self.assertEqual(len(served_runs.servers[(side.directory, False, True)]), 1)

    def test_memcheck_through_a_server_in_a_box_whose_tmpdir_it_cannot_see(self):
        # The comparison's own TMPDIR is a folder of the grader's, which no box shows.
        if shutil.which("valgrind") is None or sandbox.unavailable():
            self.skipTest("valgrind or the box is not available")
        self.built("mark")
        with tempfile.TemporaryDirectory() as outside, mock.patch.dict(os.environ, {"TMPDIR": outside}):
            side = runs.Side(self.build.bin, "queue-basic", sandbox.Limits())
            self.addCleanup(side.close)
            served_runs = runs.ForkServerRunner("queue-basic", TIMEOUT, outside)
            self.addCleanup(served_runs.close)
            got = served_runs.run(side, runs.PLAIN, b"a 1 i 2 r 0", memcheck=True)
        self.assertEqual(got.ending, "[ended by memcheck's report]")
        self.assertEqual(reports.memory_cause(got.report)[0], "memory error")

    def test_a_crash_and_a_hang_end_as_in_a_started_process(self):
        server = self.built("crash_hang")
        cases = [("queue-int", b"a 1 a 2 p r 1 r 2 s", -signal.SIGSEGV, False),
                 ("queue-basic", b"a 1 a 2 p c s", -signal.SIGKILL, True)]
        for program, script, status, timed_out in cases:
            for failing in (None, 0):
                with self.subTest(program=program, failing=failing):
                    argv = self.build.argv(program, failing, "/dev/null")[:3]
                    expected = runs.run(argv, script, 1, None, LIMIT)
                    result = server.run(program, failing, script, 1, LIMIT)
                    self.assertEqual((result.stdout, result.stderr, result.returncode, result.timed_out),
                                     (expected.stdout, expected.stderr, expected.status,
                                      expected.timed_out is not None))
                    self.assertEqual((result.returncode, result.timed_out, result.cut), (status, timed_out, False))
                    self.assertIn(b"QUEUE PRINT ITEM[1] = 2\n", result.stdout)

    def test_a_hanging_child_leads_its_own_group_holds_only_its_streams_and_is_killed(self):
        server = self.built("crash_hang")
        seen = {}

        def look():
            # The last look before the child ends counts: one just forked still holds the server's descriptors.
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                alive = False
                for pid, group in children(server.process.pid):
                    try:
                        seen[pid] = (group, sorted(int(fd) for fd in os.listdir(f"/proc/{pid}/fd")))
                        alive = True
                    except OSError:
                        pass
                if seen and not alive:
                    return
                time.sleep(0.01)

        watcher = threading.Thread(target=look)
        watcher.start()
        result = server.run("queue-basic", None, b"a 1 c", 1.5, LIMIT)
        watcher.join()
        self.assertTrue(result.timed_out)
        self.assertEqual(len(seen), 1, seen)
        (pid, (group, descriptors)), = seen.items()
        self.assertEqual((group, descriptors), (pid, [0, 1, 2]))
        self.assertFalse(os.path.exists(f"/proc/{pid}"), "the hanging child outlived its run")


# The builds of the fixtures that Faults runs: (name, queue fault, intq fault, the queue's source or None, None).
VARIANTS = [
    ("leak", "NO_FAULT", "INSERT_EMPTY_LEAKS_NODE", None, None),
    ("aligned", "NO_FAULT", "NO_FAULT", {"queue": "aligned_nodes.c"}, None),  # nodes from aligned_alloc
    ("line", "NO_FAULT", "GET_KEYS_BY_LINE", None, None),
    ("mark", "NO_FAULT", "INSERT_LEAVES_MARK_UNSET", None, None),
    ("crash_hang", "ERASE_EMPTIED_WALKS_ON", "CLEAR_NEVER_ADVANCES", None, None),
]
TARGETS = ["queue-int", "queue-basic", "with-failing-alloc", "fork-server"]
NO_SERVER = "no-fork-server"  # the linker has no --wrap


def build_fixtures(folder):
    """Each of VARIANTS in folder/NAME; folder/NO_SERVER alone where there is no fork server to test."""
    if fixture_faults.build_each(folder, VARIANTS, ["-DQUEUE_UNDER_TEST_SANITIZE=OFF", *CMAKE_ARGS], TARGETS) is None:
        os.makedirs(folder)
        open(os.path.join(folder, NO_SERVER), "w").close()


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
