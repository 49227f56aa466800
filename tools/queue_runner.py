"""The client of a build's fork server (<build>/harness/fork-server): runs one
script through one of the build's programs per call, in a child the server
forks, instead of starting a process for each run.

    server = ForkServer(server_path("build/bin"), environment)
    result = server.run("queue-int", None, b"a 1 p", timeout=10, limit=4 << 20)
    server.close()

`failing` is None for a plain run (what bin/PROGRAM gives), 0 or K for a run as
`with-failing-alloc PROGRAM K` gives it (blocks checked, allocations counted).
`layout`, when not 0, seeds the blocks the child allocates before the program
runs, so that the program's blocks lie elsewhere from one layout to another.
The environment is the server's, and so every child's: sanitizer options are
read once, when the server starts. The protocol is described at the head of
tests/support/fork_server.cpp.

Every process that the comparison and the cost tools start is started by
start() here, so that end() can end them all at once: on SIGINT or SIGTERM
(end_on_signals()), or when the tool's standard output has gone.
take_slot() and give_slot() bound the runs at work at one time, across forked
workers.
"""

import contextlib
import multiprocessing
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HELLO = b"forksrv1"
ERROR_LIMIT = 1 << 16  # bytes of a server's error text
START_TIMEOUT = 60  # seconds for the server's greeting; a sanitized one takes milliseconds
REQUEST = struct.Struct("=IIqQQQ")
REPLY = struct.Struct("=IiBB6xqQQ")


class RunnerError(Exception):
    """The fork server cannot be started, has ended, or refused a request."""


# --- the processes a tool starts --------------------------------------------------

class Ending(Exception):
    """The tool is ending: no process starts any more."""


# A process group of its own; a new group rather than a new session where Python
# can make one, as that still starts the program the quick way.
OWN_GROUP = {"process_group": 0} if sys.version_info >= (3, 11) else {"start_new_session": True}
# How long end() gives the processes it asks to end before it kills them.
POLITE_SECONDS = 0.8

# The processes started here and not yet seen to end, by pid: (whether each leads
# a group of its own, the signal it is asked to end with before it is killed).
_started = {}
_starting = threading.RLock()
_main_starting = False
_ending = None
_folders = []
_slots = None


def _forget_parent():
    """A forked worker ends its own processes, not its parent's."""
    global _started, _starting, _main_starting, _ending, _folders
    _started, _starting, _main_starting, _ending, _folders = {}, threading.RLock(), False, None, []


os.register_at_fork(after_in_child=_forget_parent)


def start(argv, own_group=True, polite=None, **popen):
    """Starts a process (subprocess.Popen's arguments), in a group of its own
    unless OWN_GROUP is false; end() sends it POLITE first when given. Every
    process of the tools is started here: a candidate's or the reference's
    program, harness, fork server or callgrind run."""
    global _main_starting
    main = threading.current_thread() is threading.main_thread()
    try:
        with _starting:
            if _ending is not None:
                raise Ending()
            _main_starting = _main_starting or main
            try:
                process = subprocess.Popen(argv, **(OWN_GROUP if own_group else {}), **popen)
                track(process.pid, own_group, polite)
            finally:
                if main:
                    _main_starting = False
    finally:
        if main and _ending is not None:
            # A signal that came while the process started (or failed to) ends the
            # tool now that the process is known.
            end(_ending)
    return process


def track(pid, own_group=False, polite=None):
    """A process started some other way (a forked worker), for end() to end."""
    _started[pid] = (own_group, polite)


def ended(pid):
    """A process that the tool has seen end."""
    _started.pop(pid, None)


def _send(pid, own_group, number):
    try:
        if own_group:
            os.killpg(pid, number)
        else:
            os.kill(pid, number)
    except (ProcessLookupError, PermissionError):
        pass


def _running(pid):
    try:
        return os.waitpid(pid, os.WNOHANG)[0] == 0
    except ChildProcessError:
        return False


def end(status):
    """Ends the tool at once with STATUS: the processes it started asked to end
    (forked workers and fork servers, which end their own) or killed with their
    groups, its temporary folders removed. Returns only to a start() of the main
    thread's that the signal interrupted, which ends the tool itself."""
    global _ending
    if _ending is None:
        _ending = status
    main = threading.current_thread() is threading.main_thread()
    if main and _main_starting:
        return
    if main:
        for number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(number, signal.SIG_IGN)
    # A process that another thread is starting is known once it gives the lock
    # up; no other starts after that.
    _starting.acquire(timeout=1)
    for pid, (own_group, polite) in list(_started.items()):
        _send(pid, own_group, polite or signal.SIGKILL)
    deadline = time.monotonic() + POLITE_SECONDS
    asked = [pid for pid, (_, polite) in list(_started.items()) if polite]
    while asked and time.monotonic() < deadline:
        time.sleep(0.005)
        asked = [pid for pid in asked if _running(pid)]
    for pid, (own_group, _) in list(_started.items()):
        _send(pid, own_group, signal.SIGKILL)
    for folder in list(_folders):
        shutil.rmtree(folder, ignore_errors=True)
    os._exit(status)


def end_on_signals():
    """SIGINT and SIGTERM end the tool as end() does, with 128 + the signal's
    number; forked workers inherit it, so that each ends its own processes."""
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda number, _: end(128 + number))


@contextlib.contextmanager
def temporary_folder(prefix):
    """A temporary folder that end() removes too."""
    folder = tempfile.mkdtemp(prefix=prefix)
    _folders.append(folder)
    try:
        yield folder
    finally:
        _folders.remove(folder)
        shutil.rmtree(folder, ignore_errors=True)


def usable_cpus():
    """The CPUs this process may run on: its affinity mask where it has one."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def limit_runs(count):
    """At most COUNT runs at work at one time, in this process and in the workers
    it forks from now on; None for no bound."""
    global _slots
    _slots = multiprocessing.get_context("fork").BoundedSemaphore(count) if count else None


def take_slot(wait=True):
    """One of the runs that limit_runs() allows, given back by give_slot(); False
    when WAIT is false and every one is at work."""
    return _slots is None or _slots.acquire(wait)


def give_slot():
    if _slots is not None:
        _slots.release()


@contextlib.contextmanager
def slot():
    take_slot()
    try:
        yield
    finally:
        give_slot()


class RunResult:
    """What one run gave: each stream at most `limit` bytes; `returncode` negative
    when a signal ended the child (as subprocess gives it, -9 after a time-out or a
    cut); `cut` when a stream passed the limit; `calls` the allocations made, None
    for a plain run or when the child ended before they were counted (a crash, a
    time-out, a cut)."""

    __slots__ = ("stdout", "stderr", "returncode", "timed_out", "cut", "calls")

    def __init__(self, stdout, stderr, returncode, timed_out, cut, calls):
        self.stdout, self.stderr, self.returncode = stdout, stderr, returncode
        self.timed_out, self.cut, self.calls = timed_out, cut, calls

    def __repr__(self):
        return (f"RunResult(stdout={self.stdout!r}, stderr={self.stderr!r}, returncode={self.returncode}, "
                f"timed_out={self.timed_out}, cut={self.cut}, calls={self.calls})")


def server_path(bin_dir):
    """The fork server of the build whose programs are in BIN_DIR, or None when
    that build has none."""
    path = os.path.normpath(os.path.join(bin_dir, "..", "harness", "fork-server"))
    return path if os.path.isfile(path) and os.access(path, os.X_OK) else None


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
            self.process = start(argv, own_group=False, polite=signal.SIGTERM, stdin=subprocess.PIPE,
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
        ended(self.process.pid)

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
        if fields[0] > ERROR_LIMIT or max(fields[5], fields[6]) > self.limit:
            return None
        body = self.replies.read(fields[0] + fields[5] + fields[6])
        if len(body) < fields[0] + fields[5] + fields[6]:
            return None
        return fields, body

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
        (error_length, ending, timed_out, cut, calls, out_length, err_length), body = answer
        if error_length:
            raise RunnerError(f"{self.path}: {body[:error_length].decode('utf-8', 'replace')}")
        stdout = body[error_length:error_length + out_length]
        stderr = body[error_length + out_length:]
        return RunResult(stdout, stderr, ending, bool(timed_out), bool(cut), None if calls < 0 else calls)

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
