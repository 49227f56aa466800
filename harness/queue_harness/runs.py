"""Runs a script through one side's program, as it is, through the allocation harness or under memcheck."""

import os
import selectors
import signal
import subprocess
import threading
import time


from . import builds, fork_server, processes, reports, sandbox

# What a run's FAILING says: the program as it is, without the harness; the
# program through the harness with no allocation failing; else the number of
# the allocation that fails (from 1).
PLAIN = None
NONE_FAILING = 0
OUTPUT_LIMIT = 4 << 20  # bytes kept of each stream of a run
MEMCHECK_SLOWER = 10    # times the time limit that a run under memcheck may take
MEMCHECK_EVERY = 50     # every so many scripts also run under memcheck (default of --memcheck-every)
# A time-out's shrinking gives a candidate's run this many times the reference's
# time on the same script, and never less than the floor: a sanitized candidate
# is up to 10 times slower than the plain reference, a started process a few
# milliseconds slower than a forked one, and a loaded machine slows both again.
SLOWER_THAN_REFERENCE = 50
# The width script's run past its pace is run again at the full limit before it
# is reported (compare_cli.report_program): a sanitized sound queue takes about 4
# times the plain reference's time on it, and one slowed past this only costs that rerun.
WIDE_SLOWER_THAN_REFERENCE = 10
LIMIT_FLOOR = 0.5  # seconds
# Memcheck's errors end the run as the sanitizers' do: one report, the same status;
# no gdb server, whose pipes a killed run would leave in the temporary folder.
MEMCHECK = ["valgrind", "-q", "--tool=memcheck", "--vgdb=no", "--error-exitcode=86", "--exit-on-first-error=yes",
            "--track-origins=yes", "--leak-check=no", "--num-callers=12"]
# Sanitizer options that make every finding one report on standard error and a
# status of its own, whatever the caller's environment asks; a null access or a
# segmentation fault stays a signal, as it is without the sanitizers.
# LeakSanitizer's scan at exit costs more than a run: runs go without it, the
# harness's count of blocks finds their leaks (and scans when the heap grew by
# blocks it never saw), and LEAK_SCAN runs scan at exit to name the block.
SANITIZER_STATUS = 86
SANITIZER_OPTIONS = {
    "ASAN_OPTIONS": f"exitcode={SANITIZER_STATUS}:halt_on_error=1:abort_on_error=0:detect_leaks=1:symbolize=1"
                    ":log_path=stderr:handle_segv=0:handle_sigbus=0:handle_abort=0:leak_check_at_exit=0",
    "LSAN_OPTIONS": f"exitcode={SANITIZER_STATUS}:detect_leaks=1:log_path=stderr:leak_check_at_exit=0",
    "UBSAN_OPTIONS": f"exitcode={SANITIZER_STATUS}:halt_on_error=1:print_stacktrace=1:symbolize=1:log_path=stderr",
}
LEAK_SCAN = "leak scan"  # the detail of a run that names its functions and scans for leaks at exit


def sanitizer_environment(symbolize, scan=False):
    """The caller's environment with the sanitizer options appended to its own, so
    that ours win where both set one. Without SYMBOLIZE a report is quicker, but
    names no function; with SCAN, LeakSanitizer scans at exit."""
    environment = dict(os.environ)
    for name, value in SANITIZER_OPTIONS.items():
        value += "" if symbolize else ":symbolize=0"
        value += ":leak_check_at_exit=1" if scan and name != "UBSAN_OPTIONS" else ""
        environment[name] = f"{environment[name]}:{value}" if environment.get(name) else value
    return environment


def relative_limit(reference, timeout, slower=SLOWER_THAN_REFERENCE):
    """The time limit of a candidate's run beside the REFERENCE's outcome on the
    same script, at most TIMEOUT: SLOWER times the reference's time."""
    return min(timeout, max(LIMIT_FLOOR, slower * reference.seconds))


class CannotStart(Exception):
    """A program that exists but cannot be started."""


class ReferenceFailed(Exception):
    """A run of the reference's that timed out or was killed: no candidate can be
    judged against it."""


class Outcome:
    """What a program gave for one script: its two streams (the report of a
    sanitizer that ended the run apart), how it ended and how many seconds it took."""

    def __init__(self, stdout, stderr, status=None, signal_name=None, timed_out=None, cut=None, allocations=0,
                 seconds=0.0):
        self.stdout, self.status, self.signal_name, self.timed_out, self.cut = \
            stdout, status, signal_name, timed_out, cut
        self.allocations, self.seconds = allocations, seconds
        # Only a run that ended as the sanitizers end it has a report: any other's
        # standard error is compared byte for byte.
        sanitizer_ended = status == SANITIZER_STATUS and signal_name is None and timed_out is None and cut is None
        found = reports.report_start(stderr) if sanitizer_ended else None
        self.stderr, self.report = (stderr[:found], stderr[found:]) if found is not None else (stderr, b"")
        # The blank line a report begins with is the report's.
        if self.report:
            kept = self.stderr.rstrip(b"\n")
            self.stderr = kept + b"\n" if kept else b""
        if cut is not None:
            self.ending = f"[output cut at {cut} bytes]"
        elif timed_out is not None:
            self.ending = f"[timed out after {timed_out:g} s]"
        elif signal_name is not None:
            self.ending = f"[killed by {signal_name}]"
        elif self.report and status == SANITIZER_STATUS:
            self.ending = "[ended by the sanitizer's report]"
        else:
            self.ending = f"[exit status {status}]"

    def same(self, other):
        return (self.stdout, self.stderr, self.ending) == (other.stdout, other.stderr, other.ending)

    def transcript(self):
        lines = [show(line) for line in self.stdout.split(b"\n")]
        if lines[-1] == "":
            lines.pop()
        else:
            lines.append("[no line feed at the end of standard output]")
        lines += ["[stderr] " + show(line) for line in self.stderr.split(b"\n") if line]
        return lines + [self.ending]


def kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def run(argv, script, timeout, environment=None, limit=OUTPUT_LIMIT):
    """Runs the program in a process group of its own with the script on its
    standard input, once one of the runs that --jobs allows is free; each stream
    is kept up to LIMIT bytes, read as it comes, and on a time-out or an output
    over the limit the program's whole group is killed."""
    with processes.slot():
        return run_now(argv, script, timeout, environment, limit)


def run_now(argv, script, timeout, environment, limit):
    try:
        process = processes.start(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=environment)
    except OSError as error:
        reason = error.strerror or str(error)
        if isinstance(error, FileNotFoundError) and os.path.exists(argv[0]):
            reason += " (its interpreter is missing?)"
        raise CannotStart(f"cannot start {argv[0]}: {reason}") from None
    started = time.monotonic()
    streams = {process.stdout.fileno(): [], process.stderr.fileno(): []}
    sizes = dict.fromkeys(streams, 0)
    deadline = time.monotonic() + timeout
    cut = timed_out = None
    written = 0
    with selectors.DefaultSelector() as selector:
        for stream in (process.stdout, process.stderr):
            selector.register(stream.fileno(), selectors.EVENT_READ)
        stdin = process.stdin.fileno()
        if script:
            os.set_blocking(stdin, False)
            selector.register(stdin, selectors.EVENT_WRITE)
        else:
            process.stdin.close()
        while selector.get_map() and cut is None:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                timed_out = timeout
                break
            for key, _ in selector.select(remaining):
                if key.fd == stdin:
                    try:
                        written += os.write(stdin, script[written:written + 65536])
                    except BlockingIOError:
                        continue
                    except BrokenPipeError:
                        written = len(script)
                    if written >= len(script):
                        selector.unregister(stdin)
                        process.stdin.close()
                    continue
                data = os.read(key.fd, 65536)
                if not data:
                    selector.unregister(key.fd)
                    continue
                streams[key.fd].append(data)
                sizes[key.fd] += len(data)
                if sizes[key.fd] > limit:
                    cut = limit
                    break
    if timed_out is None and cut is None and process.poll() is None:
        try:
            process.wait(max(deadline - time.monotonic(), 0))
        except subprocess.TimeoutExpired:
            timed_out = timeout
    if timed_out is not None or cut is not None:
        kill_group(process)
    process.wait()
    seconds = time.monotonic() - started
    processes.ended(process.pid)
    for stream in (process.stdin, process.stdout, process.stderr):
        stream.close()
    stdout, stderr = (b"".join(chunks)[:limit] for chunks in streams.values())
    killed = process.returncode < 0 and timed_out is None and cut is None
    return Outcome(stdout, stderr, process.returncode, builds.signal_name(process.returncode) if killed else None,
                   timed_out, cut, seconds=seconds)


def show(data):
    """Bytes as readable text: printable ASCII as it is, anything else as \\xHH."""
    return "".join(chr(b) if 32 <= b < 127 and b != 92 else "\\\\" if b == 92 else f"\\x{b:02x}" for b in data)


def shell_printf(script):
    """A printf(1) command that writes exactly the script's bytes."""
    text = []
    for b in script:
        if b == 10:
            text.append("\\n")
        elif b == 9:
            text.append("\\t")
        elif b in (92, 37):
            text.append("\\\\" if b == 92 else "%%")
        elif b == 39 or not 32 <= b < 127:
            text.append(f"\\{b:03o}")
        else:
            text.append(chr(b))
    return "printf '" + "".join(text) + "'"


class Side:
    """One build's program of a name, and its build's allocation harness. With
    LIMITS (sandbox.Limits) its processes run in a box that sees its build
    read-only, one box for each process of the comparison."""

    def __init__(self, directory, name, limits=None):
        self.directory, self.name = directory, name
        self.program = os.path.join(directory, name)
        self.harness = builds.harness_path(directory)
        self.server = builds.server_path(directory)
        with open(self.program, "rb") as binary:
            content = binary.read()
        self.sanitized = builds.sanitized(content)
        # A script's interpreter is no queue of the candidate's for memcheck to look into.
        self.compiled = content.startswith(b"\x7fELF")
        self.limits = limits
        self.boxes, self.box_lock = {}, threading.Lock()

    def box(self):
        """This process's box (a forked worker makes its own). It writes nothing
        of the machine's: its runs answer through pipes."""
        with self.box_lock:
            if os.getpid() not in self.boxes:
                build = os.path.dirname(os.path.abspath(self.directory))
                self.boxes = {os.getpid(): sandbox.Box(self.limits, read_only=[build])}
            return self.boxes[os.getpid()]

    def launch(self, argv, environment=None):
        """ARGV as this side's process is started: in its box, when it has one."""
        if self.limits is None:
            return argv
        return self.box().command(argv, cwd="/tmp", env=environment or {})

    def close(self):
        with self.box_lock:
            mine = self.boxes.pop(os.getpid(), None)
            self.boxes = {}
        if mine:
            mine.close()

    def unsanitized(self):
        """The program to measure the cost of (a sanitized build's unsanitized copy),
        and whether it is there."""
        if not self.sanitized:
            return self.program, True
        copy = builds.unsanitized_path(self.directory, self.name)
        return copy, os.path.exists(copy)

    def command(self, failing, count_file=None, memcheck=False):
        if memcheck:
            return MEMCHECK + [self.unsanitized()[0]]
        if failing is None:
            return [self.program]
        return [self.harness, self.name, str(failing)] + ([count_file] if count_file else [])


class Runner:
    """Runs the scripts of one program name through either side: run(side, failing,
    script) gives the outcome, whatever starts the process; FAILING is PLAIN,
    NONE_FAILING or the allocation that fails."""

    def __init__(self, name, timeout, directory, scan=False):
        """With SCAN every run scans for leaks at exit: where no harness counts the blocks."""
        self.name, self.timeout, self.directory = name, timeout, directory
        self.environments = {detail: sanitizer_environment(detail is not False, scan or detail == LEAK_SCAN)
                             for detail in (False, True, LEAK_SCAN)}

    def run(self, side, failing, script, detail=False, layout=0, memcheck=False, timeout=None):
        """One run of the side's program (through the harness when FAILING is not
        None; with MEMCHECK its plain copy under memcheck, a process of its own):
        its outcome, whose allocations are those the harness counted (0 when it
        wrote no count). With DETAIL a sanitizer's report names the functions;
        with LEAK_SCAN LeakSanitizer scans at exit too. LAYOUT seeds where a
        fork server's child puts the program's blocks. TIMEOUT is the run's
        limit when not the comparison's."""
        timeout = self.timeout if timeout is None else timeout
        if memcheck:
            outcome = self.run_memchecked(side, script, detail, timeout * MEMCHECK_SLOWER)
            if outcome.report:
                outcome.ending = "[ended by memcheck's report]"
            return outcome
        return self.run_program(side, failing, script, detail, layout, timeout)

    def run_memchecked(self, side, script, detail, timeout):
        return run(side.launch(side.command(None, memcheck=True), {}), script, timeout, self.environments[detail])

    def close(self):
        pass


class SpawnRunner(Runner):
    """Starts a process for each run."""

    def run_program(self, side, failing, script, detail, layout, timeout):
        environment = self.environments[detail]
        if failing is PLAIN:
            return run(side.command(PLAIN), script, timeout, environment)
        # One count file for each thread of each worker, written over by every run.
        count_path = os.path.join(self.directory, f"count-{os.getpid()}-{threading.get_ident()}")
        outcome = run(side.command(failing, count_path), script, timeout, environment)
        try:
            with open(count_path) as count_file:
                text = count_file.read().strip()
            os.truncate(count_path, 0)
        except OSError:
            text = ""
        outcome.allocations = int(text) if text.isdigit() else 0
        return outcome


class ForkServerRunner(Runner):
    """Hands each run to one of the side's build's fork servers."""

    def __init__(self, name, timeout, directory, scan=False):
        super().__init__(name, timeout, directory, scan)
        # Idle fork servers by side and sanitizer detail, of this process alone.
        self.servers, self.servers_of = {}, os.getpid()
        self.lock = threading.Lock()

    def run_program(self, side, failing, script, detail, layout, timeout):
        return self.finish(self.begin(side, failing, script, detail, layout=layout, timeout=timeout))

    def run_memchecked(self, side, script, detail, timeout):
        """Through a fork server of the plain copy's build started under memcheck, so
        that valgrind starts once per server, not once per run: a child forked there
        runs under memcheck too, as a started program would."""
        if builds.server_path(os.path.dirname(side.unsanitized()[0])) is None:
            return super().run_memchecked(side, script, detail, timeout)
        return self.finish(self.begin(side, PLAIN, script, detail, timeout=timeout, memcheck=True))

    def begin(self, side, failing, script, detail=False, wait=True, layout=0, timeout=None, memcheck=False):
        """Hands a run to one of the side's fork servers (with MEMCHECK, one under
        memcheck), which runs it while the caller goes on, once one of the runs
        that --jobs allows is free; finish() gives what run() gives. None when
        WAIT is false and none is free."""
        timeout = self.timeout if timeout is None else timeout
        if not processes.take_slot(wait):
            return None
        try:
            server, key = self.take_server(side, detail, memcheck)
            mark = server.log_mark() if memcheck else None
            server.send(self.name, failing, script, timeout, OUTPUT_LIMIT, layout)
        except fork_server.RunnerError as error:
            processes.give_slot()
            raise CannotStart(str(error)) from None
        except BaseException:
            processes.give_slot()
            raise
        return server, key, timeout, mark

    def finish(self, begun):
        server, key, timeout, mark = begun
        try:
            result = server.receive()
            if mark is not None:
                # Memcheck writes its report where the server's stderr went when it
                # started; the run ends at its first error, so the report comes last.
                result.stderr += server.log_since(mark)
        except fork_server.RunnerError as error:
            raise CannotStart(str(error)) from None
        finally:
            processes.give_slot()
        with self.lock:
            self.servers[key].append(server)
        cut = OUTPUT_LIMIT if result.cut else None
        timed_out = timeout if result.timed_out and cut is None else None
        killed = result.returncode < 0 and timed_out is None and cut is None
        return Outcome(result.stdout, result.stderr, result.returncode,
                       builds.signal_name(result.returncode) if killed else None, timed_out, cut, result.calls or 0,
                       result.seconds)

    def take_server(self, side, detail, memcheck=False):
        """An idle fork server of the side's build (with MEMCHECK, of its plain
        copy's, under memcheck), started when there is none, and its key; the
        caller gives it back once its run is done. A forked worker starts its own."""
        key = (side.directory, detail, memcheck)
        with self.lock:
            if self.servers_of != os.getpid():
                self.servers, self.servers_of = {}, os.getpid()
            idle = self.servers.setdefault(key, [])
            if idle:
                return idle.pop(), key
        path, launch = side.server, side.launch
        if memcheck:
            path = builds.server_path(os.path.dirname(side.unsanitized()[0]))
            # A server started again by itself (setarch -R) stays under memcheck. In a
            # box, the box's own environment: valgrind cannot start with a TMPDIR it cannot see.
            launch = (lambda argv, environment: side.launch(MEMCHECK + ["--trace-children=yes"] + argv, {}))
        try:
            return fork_server.ForkServer(path, self.environments[detail], launch=launch), key
        except fork_server.RunnerError as error:
            raise CannotStart(str(error)) from None

    def close(self):
        if self.servers_of == os.getpid():
            for idle in self.servers.values():
                for server in idle:
                    server.close()
        self.servers = {}
