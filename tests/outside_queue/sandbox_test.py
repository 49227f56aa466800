#!/usr/bin/env python3
"""harness/queue_harness/sandbox.py: what a command in a box can reach and use. Each case runs
a small shell or Python command in a box beside a folder of secrets, a
listening socket and a writable folder, and checks what it could not do.

    sandbox_test.py [--require] [UNITTEST_ARG...]

Skipped where no box can be made here (sandbox.unavailable() says why), unless
--require makes that a failure (a machine with bubblewrap)."""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "harness"))
from queue_harness import sandbox  # noqa: E402

WHY = sandbox.unavailable()
PYTHON = "/usr/bin/python3"
REQUIRED = "--require" in sys.argv


@unittest.skipIf(WHY and not REQUIRED, f"no box here: {WHY}")
class WhatABoxReaches(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WHY:
            raise AssertionError(f"a box is required, and none can be made: {WHY}")
        cls.temporary = Path(tempfile.mkdtemp(prefix="sandbox_test."))
        os.chmod(cls.temporary, 0o755)
        cls.shown, cls.hidden, cls.writable = (cls.temporary / name for name in ("shown", "hidden", "writable"))
        for folder in (cls.shown, cls.hidden, cls.writable):
            folder.mkdir()
        (cls.shown / "input").write_text("shown\n")
        (cls.hidden / "secret").write_text("hidden\n")
        closed = cls.shown / "closed"
        closed.write_text("the grader's alone\n")
        closed.chmod(0o600)
        cls.marker = Path(tempfile.gettempdir()) / f"sandbox_test_marker_{os.getpid()}"
        cls.marker.write_text("the machine's /tmp\n")
        cls.listener = socket.socket()
        cls.listener.bind(("127.0.0.1", 0))
        cls.listener.listen()
        cls.listener.setblocking(False)
        cls.port = cls.listener.getsockname()[1]

    @classmethod
    def tearDownClass(cls):
        cls.listener.close()
        cls.marker.unlink()
        subprocess.run(["rm", "-rf", str(cls.temporary)], check=False)

    def box(self, **limits):
        return sandbox.Box(sandbox.Limits(**{"memory": 256 << 20, "processes": 32, **limits}),
                           read_only=[self.shown], writable=[self.writable])

    def run_in(self, box, command, timeout=60):
        return subprocess.run(box.command(command, cwd=str(self.writable), env={"SETTING": "given"}),
                              capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)

    def test_the_files_it_sees(self):
        cases = [  # what, shell command, status 0 expected, what standard output must hold
            ("the step's input, read-only", f"cat {self.shown}/input", True, "shown"),
            ("no write to an input", f"echo x > {self.shown}/input", False, ""),
            ("its writable folder", f"echo made > {self.writable}/out && cat {self.writable}/out", True, "made"),
            ("no folder it was not given", f"cat {self.hidden}/secret", False, ""),
            ("no file of the grader's user", f"cat {self.shown}/closed", False, ""),
            ("not the machine's home folders", "ls /root /home", False, ""),
            ("a /tmp of its own", f"test ! -e {self.marker} && echo fresh", True, "fresh"),
            ("only the environment given", "env | sort | tr '\\n' ' '",
             True, "HOME=/tmp PATH=/usr/local/bin:/usr/bin:/bin PWD=" + str(self.writable)),
            ("another user than the grader's", "id -u", True, str(sandbox.box_uid())),
        ]
        with self.box() as box:
            for what, command, succeeds, said in cases:
                with self.subTest(what):
                    done = self.run_in(box, ["/bin/sh", "-c", command])
                    self.assertEqual(done.returncode == 0, succeeds, done.stdout + done.stderr)
                    self.assertIn(said, done.stdout)
        if os.geteuid() == 0:
            self.assertNotEqual(sandbox.box_uid(), 0)

    def test_no_network_and_no_process_of_the_machine(self):
        with self.box() as box:
            connect = self.run_in(box, [PYTHON, "-c", f"import socket; socket.create_connection(('127.0.0.1', "
                                                      f"{self.port}), timeout=5)"])
            self.assertNotEqual(connect.returncode, 0)
            with self.assertRaises(BlockingIOError):
                self.listener.accept()
            processes = self.run_in(box, ["/bin/sh", "-c", "ls /proc | grep -c '^[0-9]'"])
            # The box's own: bubblewrap's init, the shell, ls and grep.
            self.assertLessEqual(int(processes.stdout), 5, processes.stdout)
            signal_parent = self.run_in(box, ["/bin/sh", "-c", f"kill -0 {os.getpid()}"])
            self.assertNotEqual(signal_parent.returncode, 0)

    def test_the_limits(self):
        cases = [  # what, limits, command, how it must end
            ("memory", {"memory": 64 << 20}, [PYTHON, "-c", "b = bytearray(256 << 20); b[::4096] = b'x' * 65536"],
             lambda done: done.returncode != 0),
            ("processes", {"processes": 16}, ["/bin/sh", "-c", "for i in $(seq 40); do sleep 2 & done; wait"],
             lambda done: "fork" in done.stderr.lower()),
            ("file size", {"file_size": 1 << 20},
             ["/bin/sh", "-c", f"head -c 4194304 /dev/zero > {self.writable}/big"],
             lambda done: done.returncode != 0 and (self.writable / "big").stat().st_size <= 1 << 20),
            ("open files", {"open_files": 64},
             [PYTHON, "-c", "import os; [os.open('/dev/null', os.O_RDONLY) for _ in range(200)]"],
             lambda done: "Too many open files" in done.stderr),
            ("its /tmp", {"disk": 1 << 20}, ["/bin/sh", "-c", "head -c 4194304 /dev/zero > /tmp/big"],
             lambda done: "No space left" in done.stderr),
            ("CPU time", {"cpu_seconds": 1}, [PYTHON, "-c", "while True: pass"],
             lambda done: done.returncode != 0),
        ]
        for what, limits, command, ended in cases:
            with self.subTest(what), self.box(**limits) as box:
                done = self.run_in(box, command)
                self.assertTrue(ended(done), f"status {done.returncode}: {done.stderr[-500:]}")

    def test_what_a_command_leaves_ends_with_it(self):
        marker = f"sandbox-test-daemon-{os.getpid()}"
        with self.box() as box:
            started = time.monotonic()
            done = self.run_in(box, ["/bin/sh", "-c", f"(setsid sh -c 'exec -a {marker} sleep 300' &); echo off"])
            self.assertEqual(done.stdout.strip(), "off")
            self.assertLess(time.monotonic() - started, 30)
            time.sleep(0.5)
            left = subprocess.run(["pgrep", "-f", marker], capture_output=True, text=True)
            self.assertEqual(left.stdout, "", "a daemon of the box outlived its command")
        self.assertEqual(box.groups.folders, [], "the box's cgroups were not removed")

    def test_close_ends_what_still_runs(self):
        box = self.box()
        process = subprocess.Popen(box.command(["/bin/sleep", "300"]), stdin=subprocess.DEVNULL)
        time.sleep(0.5)
        box.close()
        self.assertIsNotNone(process.wait(10))

    def test_a_folder_others_cannot_enter_is_refused(self):
        closed = self.temporary / "closed-folder"
        (closed / "inside").mkdir(parents=True)
        closed.chmod(0o700)
        if os.geteuid() != 0:
            self.skipTest("the grader's own folders are open to its own box")
        with self.assertRaisesRegex(sandbox.SandboxError, "cannot reach"):
            sandbox.Box(sandbox.Limits(), read_only=[closed / "inside"])


class WhenThereIsNoBox(unittest.TestCase):
    def test_it_says_why_and_what_to_do(self):
        code = ("import sys; sys.path.insert(0, sys.argv[1]); from queue_harness import sandbox; print(sandbox.unavailable())")
        done = subprocess.run([sys.executable, "-c", code, str(ROOT / "harness")], capture_output=True, text=True,
                              env={"PATH": "/nonexistent"}, timeout=60)
        self.assertRegex(done.stdout, r"bwrap.* not found: install bubblewrap .*--no-sandbox")


if __name__ == "__main__":
    unittest.main(argv=[arg for arg in sys.argv if arg != "--require"])
