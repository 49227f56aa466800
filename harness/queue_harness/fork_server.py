"""Speaks to a build's fork server (<build>/harness/fork-server), which runs each script in a child it forks.

    server = ForkServer(builds.server_path("build/bin"), environment)
    result = server.run("queue-int", None, b"a 1 p", timeout=10, limit=4 << 20)
    server.close()

`failing` is None for a plain run (what bin/PROGRAM gives), 0 or K for a run as
`with-failing-alloc PROGRAM K` gives it (blocks checked, allocations counted).
`layout`, when not 0, seeds the blocks the child allocates before the program
runs, so that the program's blocks lie elsewhere from one layout to another.
The environment is the server's, and so every child's: sanitizer options are
read once, when the server starts. The protocol is described at the head of
the server's source.
"""

import os
import select
import signal
import struct
import subprocess
import tempfile

from . import processes

HELLO = b"forksrv1"
ERROR_LIMIT = 1 << 16  # bytes of a server's error text
START_TIMEOUT = 60  # seconds for the server's greeting; a sanitized one takes milliseconds
REQUEST = struct.Struct("=IIqQQQ")
REPLY = struct.Struct("=IiBB2xIqQQ")


class RunnerError(Exception):
    """The fork server cannot be started, has ended, or refused a request."""


class RunResult:
    """What one run gave: each stream at most `limit` bytes; `returncode` negative
    when a signal ended the child (as subprocess gives it, -9 after a time-out or a
    cut); `cut` when a stream passed the limit; `calls` the allocations made, None
    for a plain run or when the child ended before they were counted (a crash, a
    time-out, a cut); `seconds` the child's time from its fork to its end."""

    __slots__ = ("stdout", "stderr", "returncode", "timed_out", "cut", "calls", "seconds")

    def __init__(self, stdout, stderr, returncode, timed_out, cut, calls, seconds=0.0):
        self.stdout, self.stderr, self.returncode = stdout, stderr, returncode
        self.timed_out, self.cut, self.calls, self.seconds = timed_out, cut, calls, seconds

    def __repr__(self):
        return (f"RunResult(stdout={self.stdout!r}, stderr={self.stderr!r}, returncode={self.returncode}, "
                f"timed_out={self.timed_out}, cut={self.cut}, calls={self.calls}, seconds={self.seconds})")


class ForkServer:
    """One fork server, started at construction; a server that has ended is
    started again once for the run that found it so, and that run retried. One
    run at a time: each thread or process of a client has servers of its own."""

    def __init__(self, path, environment=None, launch=None):
        # launch(argv, environment) gives the argv that starts the server (in a box, say).
        self.path, self.environment, self.launch = path, environment, launch
        self.limit = 0  # the output limit of the run asked for
        self.process = None
        self.log = None
        self.start()

    def start(self):
        # The server's own messages (a broken request, a sanitizer's report on the
        # server itself) go to a file, read back only to say why it ended.
        self.log = tempfile.TemporaryFile()
        try:
            argv = self.launch([self.path], self.environment) if self.launch else [self.path]
            # In the tool's own group; asked to end, it kills its running child's group.
            self.process = processes.start(argv, own_group=False, polite=signal.SIGTERM, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=self.log, env=self.environment)
        except OSError as error:
            self.log.close()
            self.log = None
            raise RunnerError(f"cannot start {self.path}: {error.strerror or error}") from None
        self.requests = self.process.stdin.fileno()
        self.replies = self.process.stdout
        if not select.select([self.replies], [], [], START_TIMEOUT)[0]:
            self.process.kill()
            raise RunnerError(f"{self.path} did not start: no greeting in {START_TIMEOUT} s ({self.ended()})")
        hello = self.replies.read(len(HELLO))
        if hello != HELLO:
            raise RunnerError(f"{self.path} did not start: {self.ended()}")

    def ended(self):
        """Why the server has gone, from its status and its last message."""
        self.stop()
        status = self.process.returncode
        how = f"killed by signal {-status}" if status < 0 else f"exit status {status}"
        self.log.seek(0)
        lines = self.log.read().decode("utf-8", "replace").strip().splitlines()
        self.log.close()
        self.log = None
        # A sanitizer's report says what it found on its line of ERROR.
        said = [line for line in lines if "ERROR" in line] or lines[-1:]
        return f"{how}: {said[0]}" if said else how

    def stop(self):
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except OSError:
                pass
        self.process.wait()
        processes.ended(self.process.pid)

    def exchange(self, request):
        """Sends a request and reads its reply head and bytes; None when the server
        has gone."""
        try:
            view = memoryview(request)
            while view:
                view = view[os.write(self.requests, view):]
        except (BrokenPipeError, OSError):
            return None
        return self.read_reply()

    def read_reply(self):
        head = self.replies.read(REPLY.size)
        if len(head) < REPLY.size:
            return None
        fields = REPLY.unpack(head)
        # A server is a program of the candidate's: lengths past what was asked for are no reply.
        if fields[0] > ERROR_LIMIT or max(fields[6], fields[7]) > self.limit:
            return None
        body = self.replies.read(fields[0] + fields[6] + fields[7])
        if len(body) < fields[0] + fields[6] + fields[7]:
            return None
        return fields, body

    def log_mark(self):
        """Where the server's own messages end now, for log_since()."""
        return self.log, os.fstat(self.log.fileno()).st_size

    def log_since(self, mark):
        """The server's messages written since MARK (all of them, from a server
        started again since): a tool's that the server runs under (memcheck's
        report on a child, say) come there, not to the child's streams. Read
        without moving the offset the server writes at."""
        log, size = mark
        start = size if log is self.log else 0
        end = os.fstat(self.log.fileno()).st_size
        return os.pread(self.log.fileno(), min(end - start, ERROR_LIMIT), start) if end > start else b""

    def run(self, program, failing, script, timeout, limit, layout=0):
        self.send(program, failing, script, timeout, limit, layout)
        return self.receive()

    def send(self, program, failing, script, timeout, limit, layout=0):
        """The first half of a run: the request goes out, and the server runs it while
        the caller does something else (another server's run, say) before receive()."""
        if self.process is None:
            raise RunnerError(f"{self.path} was closed")
        self.limit = limit
        name = program.encode()
        self.request = REQUEST.pack(len(name), layout & 0xFFFFFFFF, -1 if failing is None else failing,
                                    max(int(timeout * 1e6), 1), limit, len(script)) + name + script
        try:
            view = memoryview(self.request)
            while view:
                view = view[os.write(self.requests, view):]
            self.sent = True
        except (BrokenPipeError, OSError):
            self.sent = False

    def receive(self):
        """The second half of a run: its result."""
        request, self.request = self.request, None
        answer = self.read_reply() if self.sent else None
        if answer is None:
            why = self.ended()
            self.start()
            answer = self.exchange(request)
            if answer is None:
                raise RunnerError(f"{self.path} ended twice: {why}; then {self.ended()}")
        (error_length, ending, timed_out, cut, elapsed_us, calls, out_length, err_length), body = answer
        if error_length:
            raise RunnerError(f"{self.path}: {body[:error_length].decode('utf-8', 'replace')}")
        stdout = body[error_length:error_length + out_length]
        stderr = body[error_length + out_length:]
        return RunResult(stdout, stderr, ending, bool(timed_out), bool(cut), None if calls < 0 else calls,
                         elapsed_us / 1e6)

    def close(self):
        if self.process is None:
            return
        self.stop()
        if self.log is not None:
            self.log.close()
            self.log = None
        self.process = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
