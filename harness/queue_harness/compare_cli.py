#!/usr/bin/env python3
"""Compare a queue under test with the project's own through the four drivers.

    queue_compare.py --reference DIR --candidate DIR [--programs int,str,rec,basic]
                     [--scripts N] [--seed S] [--timeout SECONDS] [--jobs J] [--no-cost]
                     [--runner fork-server|spawn] [--json FILE] [--remember DIR]
                     [--memcheck-every K]

DIR holds the programs queue-int, queue-str, queue-rec and queue-basic (build/bin
of a default build, DIR/bin of a build with QUEUE_SOURCES or INTQ_SOURCES). For
each program, N scripts (default 1000) are generated from the seed: every command,
duplicate values, erase of queued, absent and repeated values, pops past the empty
queue, every number notation, words of 127, 128 and 129 characters, records with
equal numbers, now and then a quit or an input error at the end, and some scripts
that grow the queue to hundreds and thousands of elements.

Each script runs through both programs as they are and, where both builds have
the allocation harness (DIR/../harness/with-failing-alloc), through the harness
with no allocation failing and with the k-th failing (k drawn from the seed among
the allocations the reference made; in a long script, that of a push or an insert
or the first after an erase, past 64, 1,000 or 3,000 queued elements). Standard
output, standard error and the exit status are compared. A candidate built with the sanitizers runs with options that
turn every finding into a report; the report is taken out of the standard error
that is compared and named as the cause instead. Every K-th script (50) also
runs through the candidate's plain copy under valgrind's memcheck, which sees a
read of a value never written; each candidate run through a fork server puts
its blocks past a padding drawn from the script and the run's number, so that a
queue that branches on where its blocks lie shows in some runs.

Every difference has one class: output, crash, time-out, leak, memory error,
undefined behaviour, allocation failure, invariant, callback protocol, long
queue or cost. Each class found in a program is reported once, with the script
that showed it first, shrunk while the difference keeps its class: the headline
names program, class and cause, then the shortest script as a printf command,
both transcripts as a unified diff and a command that repeats the run. After a
program's scripts agree, the cost of each operation is compared under callgrind
where valgrind is installed (--no-cost skips it).

The scripts are dealt in chunks to J worker processes, which send back the first
finding of each class; shrinking and the report stay here. At most J runs are at
work at one time (J: the CPUs this process may use, unless --jobs says). Where
both builds have a fork server (DIR/../harness/fork-server) every run goes
through one, else (or with --runner spawn) each run starts a process. --json
writes what the report says as data; --remember keeps the shrunk failing scripts
in DIR and runs them first next time, naming those that now pass. SIGINT and
SIGTERM end the comparison at once with everything it started (status 130,
143); so does a standard output that nobody reads any more (141, the JSON
written).

Exit status 1 when anything differs, 0 when everything agrees, 2 when the
comparison cannot run (a program missing or one that cannot be started, or a
reference's run that timed out or was killed).
"""

import argparse
import concurrent.futures
import difflib
import json
import multiprocessing
import multiprocessing.connection
import os
import random
import re
import select
import selectors
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
import traceback
import zlib

PROGRAMS = ("int", "str", "rec", "basic")
# Every difference is of one of these classes, in the order reports list them.
CLASSES = ("output", "crash", "time-out", "leak", "memory error", "undefined behaviour", "allocation failure",
           "invariant", "callback protocol", "long queue", "cost")
WORD_CHARACTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.,;:!?*/=+<>()[]{}~^$#@&|"
WORD_POOL = ["a", "b", "ab", "ba", "B", "zz", "Zebra", "queue", "x1", "-7", "0x1F", "q"]
NUMBER_POOL = [0, 1, 2, 3, 5, 7, 8, 10, 42, 255, 2147483647, -1, -2, -8, -42, -2147483648]
SPACES = [" ", " ", " ", "\n", "\t"]
LONG_SHARE = 0.025      # of the scripts grow the queue long
# Every long script runs with an allocation failing too: that of a push or an
# insert, or the first after an erase (where a queue that allocates in erase
# makes its own), at a queue length past the largest of these that it reaches.
FAILING_LENGTHS = (64, 1000, 3000)
FAILING_PATHS = ("push", "insert", "erase")
LONG_QUEUE = 32         # a difference that needs more elements queued than this is one of a long queue
OUTPUT_LIMIT = 4 << 20  # bytes kept of each stream of a run
DIFF_LINES = 40         # of a report's diff
DIFF_INPUT = 20000      # lines of each transcript that the diff looks at
RERUNS = 5              # of the shrunk script, to see whether the candidate is steady
TIME_OUTS_TO_STOP = 5   # after which a program's remaining scripts are left out
WIDE_INDEX = 0          # the script of each program that drives its queue past 2^15 and 2^16
# The key of the width script's time-out among a chunk's findings: a queue whose
# push or size is linear cannot answer 66,000 pushes in time, which the cost step
# names better; it is a time-out of its own only when nothing else explains it.
WIDE_TIME_OUT = "width script time-out"
MEMCHECK_SLOWER = 10    # times the time limit that a run under memcheck may take
MEMCHECK_EVERY = 50     # every so many scripts also run under memcheck (default of --memcheck-every)
# Memcheck's errors end the run as the sanitizers' do: one report, the same status;
# no gdb server, whose pipes a killed run would leave in the temporary folder.
MEMCHECK = ["valgrind", "-q", "--tool=memcheck", "--vgdb=no", "--error-exitcode=86", "--exit-on-first-error=yes",
            "--track-origins=yes", "--leak-check=no", "--num-callers=12"]
HERE = os.path.dirname(os.path.abspath(__file__))
# The one reader of memory reports lives with the tests; queue_runner and
# queue_cost beside this tool.
sys.path[:0] = [HERE, os.path.join(os.path.dirname(HERE), "tests", "support")]
import memory_reports as MEMORY_REPORTS  # noqa: E402
import queue_runner  # noqa: E402
import sandbox  # noqa: E402

# Sanitizer options that make every finding one report on standard error and a
# status of its own, whatever the caller's environment asks; a null access or a
# segmentation fault stays a signal, as it is without the sanitizers.
SANITIZER_STATUS = 86
SANITIZER_OPTIONS = {
    "ASAN_OPTIONS": f"exitcode={SANITIZER_STATUS}:halt_on_error=1:abort_on_error=0:detect_leaks=1:symbolize=1"
                    ":log_path=stderr:handle_segv=0:handle_sigbus=0:handle_abort=0",
    "LSAN_OPTIONS": f"exitcode={SANITIZER_STATUS}:detect_leaks=1:log_path=stderr",
    "UBSAN_OPTIONS": f"exitcode={SANITIZER_STATUS}:halt_on_error=1:print_stacktrace=1:symbolize=1:log_path=stderr",
}


def sanitizer_environment(symbolize):
    """The caller's environment with the sanitizer options appended to its own, so
    that ours win where both set one. Without SYMBOLIZE a report is quicker, but
    names no function."""
    environment = dict(os.environ)
    for name, value in SANITIZER_OPTIONS.items():
        value += "" if symbolize else ":symbolize=0"
        environment[name] = f"{environment[name]}:{value}" if environment.get(name) else value
    return environment


# --- generation -----------------------------------------------------------------

def number_text(value, rng):
    """The 32-bit value in one of the notations that "%i" reads."""
    magnitude, sign = abs(value), ("-" if value < 0 else rng.choice(["", "", "+"]))
    style = rng.randrange(6)
    if style == 1 and magnitude != 0:
        return f"{sign}0{magnitude:o}"
    if style == 2:
        return f"{sign}0x{magnitude:x}"
    if style == 3:
        return f"{sign}0X{magnitude:X}"
    if style == 4:
        # The digits wrap modulo 2^32 and give the same 32 bits.
        return str(value % 2**32 + 2**32 * rng.randint(1, 3))
    return f"{sign}{magnitude}"


def draw_number(rng, pool=NUMBER_POOL):
    return rng.choice(pool) if rng.random() < 0.8 else rng.randint(-2**31, 2**31 - 1)


def draw_word(rng):
    roll = rng.random()
    if roll < 0.08:
        # At the limit: 127 and 128 characters are kept whole; of 129 the last is
        # lost as the terminator.
        length = rng.choice([127, 128, 129])
        base = rng.choice(WORD_POOL)
        return (base * (length // len(base) + 1))[:length]
    if roll < 0.75:
        return rng.choice(WORD_POOL)
    return "".join(rng.choice(WORD_CHARACTERS) for _ in range(rng.randint(1, 6)))


class Kind:
    """How one program's elements are drawn, written after a command letter, and
    ordered; the model queue lets an erase pick a value that is queued."""

    def __init__(self, name):
        self.name = name

    def draw(self, rng):
        if self.name == "str":
            return draw_word(rng)
        if self.name == "rec":
            return (rng.choice([1, 1, 2, 3, -1]) if rng.random() < 0.7 else draw_number(rng), draw_word(rng))
        if self.name == "basic":
            return draw_number(rng, [v for v in NUMBER_POOL if v >= 0] * 3 + [-1, -4])
        return draw_number(rng)

    def argument(self, element, rng):
        if self.name == "str":
            return rng.choice(SPACES) + element + rng.choice(SPACES)
        if self.name == "rec":
            return (rng.choice(["", " ", " ", "\n"]) + number_text(element[0], rng) + rng.choice(SPACES)
                    + element[1] + rng.choice(SPACES))
        return rng.choice(["", " ", " ", "  ", "\n"]) + number_text(element, rng) + rng.choice(SPACES)

    def key(self, element):
        """What the program stores and compares: words keep 128 characters."""
        if self.name == "str":
            return element[:128].encode()
        if self.name == "rec":
            return (element[0], element[1][:128].encode())
        return element

    def accepts(self, element):
        return self.name != "basic" or element >= 0


def insert_position(queue, key):
    """In front of the first queued element that is not greater, or at the tail."""
    for position, queued in enumerate(queue):
        if not queued > key:
            return position
    return len(queue)


def generate(kind, seed, index):
    """One script as a list of commands (letter, element or None, bytes), the bytes
    holding the letter, its argument and the blank after it."""
    if index == WIDE_INDEX:
        return generate_wide(kind)
    if random.Random(f"{seed}:{kind.name}:{index}:long").random() < LONG_SHARE:
        return generate_long(kind, random.Random(f"{seed}:{kind.name}:{index}"))
    rng = random.Random(f"{seed}:{kind.name}:{index}")
    queue = []
    commands = []
    last_probe = None
    length = rng.randint(1, 12) if rng.random() < 0.5 else rng.randint(13, 60)
    while len(commands) < length:
        roll = rng.random()
        if roll < 0.48:
            letter = "a" if roll < 0.24 else "i"
            element = kind.draw(rng)
            if rng.random() < 0.3 and queue:
                # A duplicate of a queued element, in a notation of its own.
                element = rng.choice(queue)[1]
            commands.append((letter, element, letter + kind.argument(element, rng)))
            if kind.accepts(element):
                entry = (kind.key(element), element)
                queue.insert(len(queue) if letter == "a" else insert_position([k for k, _ in queue], entry[0]),
                             entry)
        elif roll < 0.64:
            pick = rng.random()
            if pick < 0.5 and queue:
                probe = rng.choice(queue)[1]
            elif pick < 0.75 and last_probe is not None:
                probe = last_probe
            else:
                probe = kind.draw(rng)
            last_probe = probe
            commands.append(("r", probe, "r" + kind.argument(probe, rng)))
            queue = [entry for entry in queue if entry[0] != kind.key(probe)]
        elif roll < 0.76:
            # Sometimes a run of pops that goes past the empty queue.
            for _ in range(len(queue) + rng.randint(1, 2) if rng.random() < 0.2 else 1):
                commands.append(("g", None, "g" + rng.choice(SPACES)))
                if queue:
                    queue.pop(0)
        elif roll < 0.88:
            commands.append(("p", None, "p" + rng.choice(SPACES)))
        elif roll < 0.95:
            commands.append(("s", None, "s" + rng.choice(SPACES)))
        else:
            commands.append(("c", None, "c" + rng.choice(SPACES)))
            queue = []
    ending = rng.random()
    if ending < 0.7:
        commands.append(("p", None, "p\n"))
    elif ending < 0.85:
        commands.append((None, None, "q a 1 "))  # nothing after the q is read
    elif ending < 0.9:
        commands.append((None, None, "x"))
    elif ending < 0.95:
        commands.append((None, None, "#"))
    else:
        commands.append((None, None, "a"))  # an argument cut off by the end of input
    return [(letter, element, text.encode()) for letter, element, text in commands]


def generate_long(kind, rng):
    """A script that grows the queue to hundreds or thousands of elements in runs of
    pushes and inserts of a few repeated values, with prints, erases of repeated
    values, pops and clear on the long queue."""
    # The longest pass 3,000 elements, so that an allocation can fail there.
    target = rng.choice([rng.randint(100, 400)] * 3 + [rng.randint(1000, 1300)] * 2 + [rng.randint(3300, 3800)])
    values = []
    while len(values) < 6:
        element = kind.draw(rng)
        if kind.accepts(element):
            values.append(element)
    commands = []

    def grow(count):
        for _ in range(count):
            letter = "a" if rng.random() < 0.9 else "i"
            element = rng.choice(values)
            commands.append((letter, element, letter + " " + kind.argument(element, rng).strip() + " "))

    for share in (0.5, 0.5):
        grow(int(target * share))
        if rng.random() < 0.5:
            commands.append(("p", None, "p\n"))
        probe = rng.choice(values)
        commands.append(("r", probe, "r " + kind.argument(probe, rng).strip() + " "))
        grow(int(target * share / 6))
        commands.append(("s", None, "s "))
    commands += [("g", None, "g ")] * rng.randint(1, 3)
    commands.append(("p", None, "p\n"))
    if rng.random() < 0.5:
        commands.append(("c", None, "c "))
        grow(rng.randint(1, 3))
    commands.append(("p", None, "p\n"))
    return [(letter, element, text.encode()) for letter, element, text in commands]


def queue_lengths(kind, commands):
    """The length of the queue, by its model, before and after each command."""
    queue = []
    for letter, element, _ in commands:
        before = len(queue)
        if letter in ("a", "i") and element is not None and kind.accepts(element):
            key = kind.key(element)
            queue.insert(len(queue) if letter == "a" else insert_position(queue, key), key)
        elif letter == "g" and queue:
            queue.pop(0)
        elif letter == "r":
            queue = [queued for queued in queue if queued != kind.key(element)]
        elif letter == "c":
            queue = []
        yield before, len(queue)


def failure_site(kind, commands, rng):
    """Where a long script's allocation fails: (position, path) of a push or an
    insert that adds an element, or of an erase that removes some and that a
    push or an insert follows, at a length past the largest of FAILING_LENGTHS
    that the path reaches; None when the script has no such command."""
    sites = {path: [] for path in FAILING_PATHS}
    lengths = list(queue_lengths(kind, commands))
    # The allocation that fails after an erase is that of a later push or insert.
    last_growth = max((position for position, (before, after) in enumerate(lengths) if after > before), default=-1)
    for position, ((letter, _, _), (before, after)) in enumerate(zip(commands, lengths)):
        path = {"a": "push", "i": "insert", "r": "erase"}.get(letter)
        if path == "erase":
            site = after < before and position < last_growth
        else:
            site = path is not None and after > before
        if site:
            sites[path].append((position, before))
    paths = [path for path in FAILING_PATHS
             if sites[path] and max(length for _, length in sites[path]) >= FAILING_LENGTHS[0]]
    if not paths:
        return None
    path = rng.choice(paths)
    longest = max(length for _, length in sites[path])
    past = max(length for length in FAILING_LENGTHS if length <= longest)
    return rng.choice([position for position, length in sites[path] if length >= past]), path


def failing_plan(kind, seed, index, commands):
    """The failure_site() of a long script, drawn from the seed."""
    return failure_site(kind, commands, random.Random(f"{seed}:{kind.name}:{index}:failing"))


def generate_wide(kind):
    """The script that drives the queue past 2^15 and 2^16 elements, where a count or
    an index of 16 bits turns: pushes of two values, an erase of a third that walks
    the whole queue, a print, an erase of one of the two, a clear. A record's lines
    are longer: its print comes halfway through the pushes, so that the output stays
    within OUTPUT_LIMIT whether or not the erases take place."""
    values = {"str": ["a", "b", "c"], "rec": [(1, "a"), (2, "b"), (3, "c")]}.get(kind.name, [1, 2, 3])
    pushes = [("a", values[i % 2], b"") for i in range((1 << 16) + 464)]
    absent, show = ("r", values[2], b""), ("p", None, b"")
    if kind.name == "rec":
        commands = pushes[:len(pushes) // 2] + [show] + pushes[len(pushes) // 2:] + [absent]
    else:
        commands = pushes + [absent, show]
    commands += [("r", values[0], b""), ("s", None, b""), ("c", None, b""), ("s", None, b"")]
    return plain(kind, commands)


def plain(kind, commands, numbers=None, words=None):
    """The commands with one blank around each argument and numbers in decimal;
    numbers and words may be replaced through the two maps."""
    result = []
    for letter, element, text in commands:
        if letter is None:
            result.append((letter, element, text))
            continue
        if element is not None:
            if kind.name == "rec":
                element = (numbers.get(element[0], element[0]) if numbers else element[0],
                           words.get(kind.key(element)[1], element[1]) if words else element[1])
                argument = f" {element[0]} {element[1]}"
            elif kind.name == "str":
                element = words.get(kind.key(element), element) if words else element
                argument = " " + element
            else:
                element = numbers.get(element, element) if numbers else element
                argument = f" {element}"
        else:
            argument = ""
        result.append((letter, element, f"{letter}{argument} ".encode()))
    return result


def small_values(kind, commands):
    """Maps of the script's numbers and words to small ones in the same order, so
    that every comparison the queue makes comes out as before."""
    elements = [element for letter, element, _ in commands if letter is not None and element is not None]
    numbers = sorted({e[0] if kind.name == "rec" else e for e in elements if kind.name != "str"})
    negative = [n for n in numbers if n < 0]
    number_map = {n: i - len(negative) for i, n in enumerate(negative)}
    number_map.update({n: i for i, n in enumerate(n for n in numbers if n >= 0)})
    keys = sorted({kind.key(e)[1] if kind.name == "rec" else kind.key(e) for e in elements
                   if kind.name in ("str", "rec")})
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    word_map = {key: letters[i] for i, key in enumerate(keys)} if len(keys) <= len(letters) else {}
    return number_map, word_map


# --- running --------------------------------------------------------------------

class CannotStart(Exception):
    """A program that exists but cannot be started."""


class ReferenceFailed(Exception):
    """A run of the reference's that timed out or was killed: no candidate can be
    judged against it."""


CHECK_LINE = re.compile(r"^ERROR: queue check failed at command \d+ \(.*\): (invariant|callback protocol): .*$",
                        re.MULTILINE)


class Outcome:
    """What a program gave for one script: its two streams (the report of a
    sanitizer that ended the run apart) and how it ended."""

    def __init__(self, stdout, stderr, status=None, signal_name=None, timed_out=None, cut=None):
        self.stdout, self.status, self.signal_name, self.timed_out, self.cut = \
            stdout, status, signal_name, timed_out, cut
        # Only a run that ended as the sanitizers end it has a report: any other's
        # standard error is compared byte for byte.
        sanitizer_ended = status == SANITIZER_STATUS and signal_name is None and timed_out is None and cut is None
        found = MEMORY_REPORTS.report_start(stderr) if sanitizer_ended else None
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
    with queue_runner.slot():
        return run_now(argv, script, timeout, environment, limit)


def run_now(argv, script, timeout, environment, limit):
    try:
        process = queue_runner.start(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=environment)
    except OSError as error:
        reason = error.strerror or str(error)
        if isinstance(error, FileNotFoundError) and os.path.exists(argv[0]):
            reason += " (its interpreter is missing?)"
        raise CannotStart(f"cannot start {argv[0]}: {reason}") from None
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
    queue_runner.ended(process.pid)
    for stream in (process.stdin, process.stdout, process.stderr):
        stream.close()
    stdout, stderr = (b"".join(chunks)[:limit] for chunks in streams.values())
    killed = process.returncode < 0 and timed_out is None and cut is None
    return Outcome(stdout, stderr, process.returncode, signal_name(process.returncode) if killed else None,
                   timed_out, cut)


def signal_name(returncode):
    """The name of the signal that a negative return code says ended a run."""
    try:
        return signal.Signals(-returncode).name
    except ValueError:
        return f"signal {-returncode}"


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


# --- what a report says ---------------------------------------------------------

def sanitizer_finding(report):
    """The class and a plain cause of a sanitizer's report: (class, cause)."""
    return MEMORY_REPORTS.memory_cause(report) or ("memory error", "a sanitizer's report")


def harness_finding(expected, got):
    """The first of the allocation harness's findings in the candidate's run that
    the reference's run has not, or None."""
    theirs = {kind for kind, _ in MEMORY_REPORTS.harness_findings(expected.stderr)}
    return next((found for found in MEMORY_REPORTS.harness_findings(got.stderr) if found[0] not in theirs), None)


def first_difference(expected, got):
    """Where two transcripts part, as a phrase that quotes both sides."""
    def quoted(line):
        return f'"{line[:60]}..."' if len(line) > 63 else f'"{line}"'

    ours, theirs = expected.transcript(), got.transcript()
    for number, (a, b) in enumerate(zip(ours, theirs), 1):
        if a != b:
            if number == len(ours) and number == len(theirs):
                return f"ends {b} instead of {a}"
            return f"line {number} is {quoted(b)} instead of {quoted(a)}"
    if len(theirs) < len(ours):
        return f"no line {len(theirs) + 1}, where the reference has {quoted(ours[len(theirs)])}"
    return f"line {len(ours) + 1} is {quoted(theirs[len(ours)])}, where the reference has no more"


def classify(expected, got):
    """The class and cause of the candidate's outcome against the reference's, or
    None when they agree."""
    stderr = got.stderr.decode(errors="replace")
    check = CHECK_LINE.search(stderr)
    if check:
        return check.group(1), f'"{check.group(0)}"'
    if got.report:
        return sanitizer_finding(got.report)
    harness = harness_finding(expected, got)
    if harness:
        return harness
    if got.signal_name is not None:
        return "crash", f"killed by {got.signal_name}"
    if got.timed_out is not None:
        return "time-out", f"timed out after {got.timed_out:g} s"
    if got.cut is not None:
        return "output", f"output cut at {got.cut} bytes"
    if not expected.same(got):
        return "output", first_difference(expected, got)
    return None


def longest_queue(kind, commands):
    """The most elements the script has queued at once, by the model of the queue."""
    return max((after for _, after in queue_lengths(kind, commands)), default=0)


# --- judging --------------------------------------------------------------------

class Finding:
    """A difference: its class and cause, the script and the run that showed it
    (failing is the allocation that failed, 0 for none, None for the plain run;
    memcheck, the plain copy's run under memcheck) and the two outcomes judged."""

    memcheck = False

    def __init__(self, kind, cause, commands, failing, expected, got, base):
        self.kind, self.cause, self.commands, self.failing, self.base = kind, cause, commands, failing, base
        self.expected, self.got = expected, got


def layout(script, attempt):
    """The seed of where a candidate's run puts its blocks: the same for the same
    script and attempt, so that a rerun repeats it, and another for each attempt."""
    return zlib.crc32(script, attempt + 1) or 1


def family(kind):
    """What shrinking keeps: the class, but a long queue's output difference may
    shrink to a short one, which is then of class output."""
    return "output" if kind == "long queue" else kind


class Side:
    """One build's program of a name, and its build's allocation harness. With
    LIMITS (sandbox.Limits) its processes run in a box that sees its build
    read-only, one box for each process of the comparison."""

    def __init__(self, directory, name, limits=None):
        self.directory, self.name = directory, name
        self.program = os.path.join(directory, name)
        self.harness = os.path.normpath(os.path.join(directory, "..", "harness", "with-failing-alloc"))
        self.server = queue_runner.server_path(directory)
        with open(self.program, "rb") as binary:
            content = binary.read()
        self.sanitized = b"__asan_init" in content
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

    def command(self, failing, count_file=None, memcheck=False):
        if memcheck:
            return MEMCHECK + [unsanitized(self)[0]]
        if failing is None:
            return [self.program]
        return [self.harness, self.name, str(failing)] + ([count_file] if count_file else [])


class Pair:
    """The reference and the candidate program of one name: runs a script in each of
    the ways of a comparison and judges the outcomes, the reference's remembered."""

    def __init__(self, name, reference, candidate, options, with_alloc, directory, runner="spawn"):
        self.name, self.kind = name, Kind(name.removeprefix("queue-"))
        self.runner = runner
        # Idle fork servers by side and sanitizer detail, of this process alone.
        self.servers, self.servers_of = {}, os.getpid()
        self.reference = Side(reference, name)
        self.candidate = Side(candidate, name, getattr(options, "limits", None))
        self.timeout, self.seed, self.with_alloc = options.timeout, options.seed, with_alloc
        self.environments = {detail: sanitizer_environment(detail) for detail in (False, True)}
        self.cache = {}
        self.lock = threading.Lock()
        self.directory = directory
        # Shared by the workers, which stop a program's scripts after so many.
        self.time_outs = multiprocessing.get_context("fork").Value("i", 0)
        # Every so many scripts run under memcheck too; 0 for none.
        self.memcheck_every = getattr(options, "memcheck_every_run", 0)

    def execute(self, side, failing, script, detail=False, layout=0, memcheck=False):
        """One run of the side's program (through the harness when FAILING is not
        None; with MEMCHECK its plain copy under memcheck, a process of its own):
        its outcome, and the allocations the harness counted (0 when it wrote no
        count). LAYOUT seeds where a fork server's child puts the program's blocks."""
        environment = self.environments[detail]
        if memcheck:
            outcome = run(side.launch(side.command(None, memcheck=True), {}), script,
                          self.timeout * MEMCHECK_SLOWER, environment)
            if outcome.report:
                outcome.ending = "[ended by memcheck's report]"
            return outcome, 0
        if self.runner == "spawn":
            if failing is None:
                return run(side.command(None), script, self.timeout, environment), 0
            # One count file for each thread of each worker, written over by every run.
            count_path = os.path.join(self.directory, f"count-{os.getpid()}-{threading.get_ident()}")
            outcome = run(side.command(failing, count_path), script, self.timeout, environment)
            try:
                with open(count_path) as count_file:
                    text = count_file.read().strip()
                os.truncate(count_path, 0)
            except OSError:
                text = ""
            return outcome, int(text) if text.isdigit() else 0
        return self.finish(self.begin(side, failing, script, detail, layout=layout))

    def begin(self, side, failing, script, detail=False, wait=True, layout=0):
        """Hands a run to one of the side's fork servers, which runs it while the
        caller goes on, once one of the runs that --jobs allows is free; finish()
        gives what execute() gives. None when WAIT is false and none is free."""
        if not queue_runner.take_slot(wait):
            return None
        try:
            server = self.take_server(side, detail)
            server.send(self.name, failing, script, self.timeout, OUTPUT_LIMIT, layout)
        except queue_runner.RunnerError as error:
            queue_runner.give_slot()
            raise CannotStart(str(error)) from None
        except BaseException:
            queue_runner.give_slot()
            raise
        return server, side, detail

    def finish(self, begun):
        server, side, detail = begun
        try:
            result = server.receive()
        except queue_runner.RunnerError as error:
            raise CannotStart(str(error)) from None
        finally:
            queue_runner.give_slot()
        with self.lock:
            self.servers[(side.directory, detail)].append(server)
        cut = OUTPUT_LIMIT if result.cut else None
        timed_out = self.timeout if result.timed_out and cut is None else None
        killed = result.returncode < 0 and timed_out is None and cut is None
        return Outcome(result.stdout, result.stderr, result.returncode,
                       signal_name(result.returncode) if killed else None, timed_out, cut), result.calls or 0

    def take_server(self, side, detail):
        """An idle fork server of the side's build, started when there is none; the
        caller gives it back once its run is done. A forked worker starts its own."""
        with self.lock:
            if self.servers_of != os.getpid():
                self.servers, self.servers_of = {}, os.getpid()
            idle = self.servers.setdefault((side.directory, detail), [])
            if idle:
                return idle.pop()
        try:
            return queue_runner.ForkServer(side.server, self.environments[detail], launch=side.launch)
        except queue_runner.RunnerError as error:
            raise CannotStart(str(error)) from None

    def close(self):
        if self.servers_of == os.getpid():
            for idle in self.servers.values():
                for server in idle:
                    server.close()
        self.servers = {}
        self.candidate.close()

    def expected(self, script, failing):
        """The reference's outcome, and with the harness the number of allocations it
        made."""
        key = (script, failing)
        with self.lock:
            if key in self.cache:
                return self.reference_ended(self.cache[key], script, failing)
        if failing is None and self.with_alloc:
            # The harness runs the same program on the same streams: with nothing
            # failing and nothing left, its outcome is the program's.
            outcome = self.expected(script, 0)[0]
            if b"with-failing-alloc:" in outcome.stderr:
                outcome = self.execute(self.reference, None, script)[0]
            result = (outcome, None)
        elif failing is None:
            result = (self.execute(self.reference, None, script)[0], None)
        else:
            result = self.execute(self.reference, failing, script)
        with self.lock:
            self.cache[key] = result
        return self.reference_ended(result, script, failing)

    def reference_ended(self, result, script, failing):
        """The reference's RESULT, when its run ended as runs end; raises
        ReferenceFailed for one that timed out or was killed."""
        outcome = result[0]
        if outcome.timed_out is None and outcome.signal_name is None:
            return result
        what = (f"timed out after {outcome.timed_out:g} s" if outcome.timed_out is not None
                else f"was killed by {outcome.signal_name}")
        command = " ".join(shlex.quote(word) for word in self.reference.command(failing))
        shown = f"{shell_printf(script)} | {command}" if len(script) <= 1000 else \
            f"{command}, on a script of {len(script)} bytes"
        raise ReferenceFailed(f"the reference {what} ({shown}), so the candidate cannot be judged against it")

    def judge(self, commands, failing, detail=False, got=None, attempt=0, memcheck=False):
        """The finding of one run of the script, or None when the two agree; with
        DETAIL a sanitizer's report names the functions. GOT is the candidate's
        outcome when it is known already. ATTEMPT numbers the runs of one script,
        each with a layout of its own; MEMCHECK runs the plain copy under memcheck."""
        script = b"".join(text for _, _, text in commands)
        expected, _ = self.expected(script, None if memcheck else failing)
        if got is None:
            got = self.execute(self.candidate, failing, script, detail, layout(script, attempt), memcheck)[0]
        found = classify(expected, got)
        if found is None:
            return None
        kind, cause = base = found
        if failing:
            # A broken invariant met only on the failure path is that path's fault.
            kind, cause = "allocation failure", f"with allocation {failing} failing: {cause}"
        elif kind == "output" and longest_queue(self.kind, commands) > LONG_QUEUE:
            kind = "long queue"
        found = Finding(kind, cause, commands, failing, expected, got, base[0])
        found.memcheck = memcheck
        return found

    def allocations(self, commands):
        script = b"".join(text for _, _, text in commands)
        return self.expected(script, 0)[1]

    def side_by_side(self, script, reference_failing, candidate_failing, attempt=0):
        """The reference's run (remembered as expected() remembers it) and the
        candidate's, at once through their fork servers; gives the candidate's
        outcome. A reference run remembered already is not made again."""
        key = (script, reference_failing)
        with self.lock:
            known = key in self.cache
        begun = None if known else self.begin(self.reference, reference_failing, script)
        got = self.begin(self.candidate, candidate_failing, script, wait=begun is None,
                         layout=layout(script, attempt))
        if begun is not None:
            outcome, calls = self.finish(begun)
            with self.lock:
                self.cache[key] = (outcome, None if reference_failing is None else calls)
        if got is None:
            # No second run may start beside the first: the candidate's comes after it.
            got = self.begin(self.candidate, candidate_failing, script, layout=layout(script, attempt))
        return self.finish(got)[0]

    def check(self, commands, index):
        """The first finding of a generated script: the plain run, then with the
        harness none and one allocation failing."""
        script = b"".join(text for _, _, text in commands)
        long_failing = self.long_failing(commands, index) if self.with_alloc and len(commands) > 100 else None
        with_alloc = self.with_alloc and (len(commands) <= 100 or long_failing is not None)
        # The sanitizers find a sanitized candidate's leaks in the plain run.
        with_none_failing = with_alloc and not self.candidate.sanitized
        fork_servers = self.runner == "fork-server"
        plain = none_failing = None
        if fork_servers and with_none_failing:
            # Through a fork server the plain run and the run with nothing failing
            # are one program; the second is the first unless blocks were left.
            none_failing = self.side_by_side(script, 0, 0)
            if b"with-failing-alloc:" not in none_failing.stderr:
                plain = none_failing
        elif fork_servers:
            # With the harness, the reference's plain outcome is that of its run
            # with nothing failing (expected()).
            plain = self.side_by_side(script, 0 if self.with_alloc else None, None)
        finding = self.judge(commands, None, got=plain)
        if finding is None and self.memcheck_every and index % self.memcheck_every == 0 and len(commands) <= 100:
            # Only what memcheck itself reports: a run it slows past the time limit is no fault.
            found = self.judge(commands, None, memcheck=True)
            finding = found if found is not None and found.got.report else None
        if finding is not None or not with_alloc:
            return finding
        if with_none_failing:
            finding = self.judge(commands, 0, got=none_failing)
            if finding is not None:
                return finding
        count = self.allocations(commands)
        if count < 1:
            return None
        failing = long_failing or random.Random(f"{self.seed}:{self.kind.name}:{index}:failing").randint(1, count)
        if failing > count:
            return None
        got = self.side_by_side(script, failing, failing) if fork_servers else None
        finding = self.judge(commands, failing, got=got)
        if finding is not None and self.candidate.sanitized and not finding.got.report and \
                finding.base in ("memory error", "leak"):
            # The harness's own finding, which a sanitized candidate's plain run does
            # not show (a free of a block from aligned_alloc is no fault to the
            # sanitizers): one that shows with nothing failing is no fault of the
            # failure path.
            return self.judge(commands, 0) or finding
        return finding

    def long_failing(self, commands, index):
        """The allocation that fails in a long script, chosen among the reference's
        at its failure_site(): the last of a push or an insert (the node), the first
        after an erase; None for a long script that has no site."""
        site = failing_plan(self.kind, self.seed, index, commands)
        if site is None:
            return None
        position, path = site
        before = self.allocations(commands[:position + 1])
        return before + 1 if path == "erase" else before

    def same_kind(self, finding):
        """A test of a smaller script: a Finding of the same class, or None. A failing
        allocation is looked for at the same place from the start and from the end
        and, in short scripts, at every place."""
        memo = {}

        def holds(commands):
            script = b"".join(text for _, _, text in commands)
            if script not in memo:
                memo[script] = None
                for failing in self.failing_choices(finding, commands):
                    found = self.judge(commands, failing, detail=True, memcheck=finding.memcheck)
                    if found is not None and family(found.kind) == family(finding.kind) and \
                            (found.got.report or not finding.memcheck):
                        memo[script] = found
                        break
            return memo[script]

        return holds

    def failing_choices(self, finding, commands):
        if not finding.failing:
            return [finding.failing]
        count = self.allocations(commands)
        before = self.allocations(finding.commands)
        choices = [finding.failing, count - (before - finding.failing)]
        if count <= 16:
            choices += range(1, count + 1)
        return list(dict.fromkeys(c for c in choices if 1 <= c <= count))


# --- shrinking ------------------------------------------------------------------

def shrink(pair, finding):
    """Drops runs of commands, then commands, while the difference keeps its class;
    writes what is left plainly with small values where the class stays, and drops
    again. Returns the finding of the shortest script."""
    holds = pair.same_kind(finding)
    kind = pair.kind
    commands = drop_runs(holds, finding.commands)
    # A long script keeps its longest runs: cutting them command by command would
    # take a test per command and gain nothing over the runs' own length.
    finest = 1 if len(commands) <= 200 else len(commands) // 64
    commands = drop_commands(holds, commands, finest)
    for simpler in (plain(kind, commands), plain(kind, commands, *small_values(kind, commands))):
        if holds(simpler):
            commands = simpler
    commands = drop_commands(holds, commands, finest)
    return holds(commands) or finding


def drop_runs(holds, commands):
    """Whole runs of pushes and inserts first, the longest first, so that a script of
    a long queue shrinks in a few steps."""
    while True:
        runs, start = [], 0
        for position in range(1, len(commands) + 1):
            if position == len(commands) or (commands[position][0] in ("a", "i")) != \
                    (commands[start][0] in ("a", "i")):
                if commands[start][0] in ("a", "i") and position - start > 1:
                    runs.append((start, position))
                start = position
        for start, end in sorted(runs, key=lambda r: r[0] - r[1]):
            halves = [(start, end), (start, (start + end) // 2), ((start + end) // 2, end)]
            smaller = next((commands[:a] + commands[b:] for a, b in halves if holds(commands[:a] + commands[b:])),
                           None)
            if smaller is not None:
                commands = smaller
                break
        else:
            return commands


def drop_commands(holds, commands, finest=1):
    """Halves, quarters and so on first, then single commands, until none can go
    (nor any two together); with FINEST over 1, no chunk smaller than that."""
    chunks = 2
    while len(commands) >= 2:
        size = -(-len(commands) // chunks)
        if size < finest:
            return commands
        for start in range(0, len(commands), size):
            smaller = commands[:start] + commands[start + size:]
            if smaller and holds(smaller):
                commands = smaller
                chunks = max(chunks - 1, 2)
                break
        else:
            if size == 1:
                break
            chunks = min(chunks * 2, len(commands))
    changed = True
    while changed:
        changed = False
        for position in range(len(commands)):
            smaller = commands[:position] + commands[position + 1:]
            if smaller and holds(smaller):
                commands = smaller
                changed = True
                break
        # Two commands that only go together, as a pop and the push it undoes;
        # tried on short scripts only, for the pairs grow with the square.
        for first in range(len(commands) if not changed and len(commands) <= 16 else 0):
            for second in range(first + 1, len(commands)):
                smaller = commands[:first] + commands[first + 1:second] + commands[second + 1:]
                if smaller and holds(smaller):
                    commands = smaller
                    changed = True
                    break
            if changed:
                break
    return commands


def command_text(text):
    return " ".join(text.decode(errors="replace").split())


def where_it_stops(pair, finding):
    """For a run that stops early: the command it stops at, as the shortest prefix of
    the script that shows the same finding; "at the end of input" when the
    candidate answered every command of that prefix first."""
    holds = pair.same_kind(finding)
    for length in range(1, len(finding.commands) + 1):
        found = holds(finding.commands[:length])
        if found is None:
            continue
        _, _, text = finding.commands[length - 1]
        answered = len(found.got.stdout.split(b"\n")) >= len(found.expected.stdout.split(b"\n"))
        if answered and found.expected.stdout:
            return f"at the end of input, after command {length} (`{command_text(text)}`)"
        return f"at command {length} (`{command_text(text)}`)"
    return None


# --- the command ----------------------------------------------------------------

STOPPING = ("crash", "memory error", "undefined behaviour")


def rerun_command(options, pair, index, remembered=False):
    """The command that repeats the run of script INDEX; a remembered script is
    repeated from the remembered ones alone."""
    words = ["python3", sys.argv[0], "--reference", options.reference, "--candidate", options.candidate,
             "--programs", pair.name.removeprefix("queue-"), "--scripts", str(0 if remembered else index + 1),
             "--seed", options.seed, "--timeout", f"{options.timeout:g}", "--jobs", str(options.jobs)]
    if options.no_cost:
        words.append("--no-cost")
    if getattr(options, "memcheck_every", MEMCHECK_EVERY) != MEMCHECK_EVERY:
        words += ["--memcheck-every", str(options.memcheck_every)]
    if options.runner_asked == "spawn":
        words += ["--runner", "spawn"]
    if remembered:
        words += ["--remember", options.remember]
    return " ".join(shlex.quote(word) for word in words)


def difference_record(pair, index, original, finding, options, elapsed, remembered=False):
    """One difference as the report and the JSON give it: the headline, the shortest
    script, the diff of the outcomes judged, how steady the candidate is on it, and
    the rerun command."""
    cause = finding.cause
    # The harness names its findings once the program has ended: the run did not stop at one.
    stopped = bool(finding.got.report) or finding.got.signal_name is not None
    stops = stopped and (finding.kind in STOPPING or (finding.kind == "allocation failure" and
                                                      any(w in cause for w in ("killed by", "null pointer", "use after",
                                                                               "double free", "free of", "runtime"))))
    if stops and "at command" not in cause:
        where = where_it_stops(pair, finding)
        if where:
            cause += " " + where
    if finding.kind == "long queue" or (finding.kind == "allocation failure" and
                                        longest_queue(pair.kind, finding.commands) > LONG_QUEUE):
        cause += f", in a script that queues {longest_queue(pair.kind, finding.commands)} elements"
    source = (f"remembered script {index + 1} of {remember_path(options.remember, pair.name)}" if remembered
              else f"script {index} of seed {options.seed}")
    commands = finding.commands
    script = b"".join(text for _, _, text in commands)
    candidate = pair.candidate.command(finding.failing, memcheck=finding.memcheck)
    diff = list(difflib.unified_diff(finding.expected.transcript()[:DIFF_INPUT], finding.got.transcript()[:DIFF_INPUT],
                                     f"reference {' '.join(pair.reference.command(finding.failing))}",
                                     f"candidate {' '.join(candidate)}", lineterm=""))
    # Side by side, so that the reruns of a time-out take one time limit.
    with concurrent.futures.ThreadPoolExecutor(max_workers=RERUNS) as pool:
        reruns = list(pool.map(lambda attempt: pair.judge(commands, finding.failing, attempt=attempt,
                                                          memcheck=finding.memcheck), range(1, RERUNS + 1)))
    agreeing = sum(1 for rerun in reruns if rerun is None or rerun.kind != finding.kind)
    return {
        "class": finding.kind, "cause": cause, "headline": f"{pair.name}: {finding.kind}: {cause} ({source})",
        "script": script.decode("latin-1"), "commands": len(commands), "shrunk_from": len(original),
        "index": index, "remembered": remembered, "failing": finding.failing,
        "command": f"{shell_printf(script)} | {' '.join(shlex.quote(w) for w in candidate)}",
        "memcheck": finding.memcheck,
        "diff": diff[:DIFF_LINES], "diff_left_out": max(len(diff) - DIFF_LINES, 0),
        "endings": [finding.expected.ending, finding.got.ending], "shrink_seconds": elapsed,
        "unsteady": f"{RERUNS - agreeing} of {RERUNS}" if agreeing else None,
        "rerun": rerun_command(options, pair, index, remembered), "cost": None,
        # What --remember keeps to run the script again.
        "kept": [[letter, list(element) if isinstance(element, tuple) else element, text.decode("latin-1")]
                 for letter, element, text in commands],
    }


def print_difference(record):
    say(record["headline"])
    count = record["commands"]
    say(f"shortest script found: {count} command{'s' * (count != 1)}"
        f" (shrunk from {record['shrunk_from']}, in {record['shrink_seconds']:.1f} s):")
    say()
    say(f"    {record['command']}")
    say()
    for line in record["diff"]:
        say(line)
    if record["diff_left_out"]:
        say(f"[{record['diff_left_out']} more lines of the diff left out; the reference ended "
            f"{record['endings'][0]}, the candidate {record['endings'][1]}]")
    if record["unsteady"]:
        say(f"[the candidate differs so in {record['unsteady']} runs of this script: "
            "it does not behave the same every time]")
    say()
    say(f"rerun: {record['rerun']}")
    say()


def cost_records(pair, findings, options):
    """One difference of class cost for each operation found, under one headline."""
    operations = ", ".join(dict.fromkeys(f.operation for f in findings))
    cause = f"{operations} grow{'s' * (len(findings) == 1)} faster with the queue's length than the reference's"
    records = []
    for found in findings:
        figures = {}
        lengths = getattr(sys.modules.get("queue_cost"), "LENGTHS", None)
        for side in ("reference", "candidate"):
            measured = getattr(found, side, None)
            costs = getattr(measured, "costs", None)
            figures[side] = [[length, cost] for length, cost in zip(lengths, costs)] if lengths and costs else []
        whole = getattr(getattr(found, "candidate", None), "whole", True)
        function = None if whole else ("intq_" if pair.kind.name == "basic" else "queue_") + found.operation
        records.append({
            "class": "cost", "cause": cause, "headline": f"{pair.name}: cost: {cause}", "script": "",
            "commands": 0, "shrunk_from": 0, "index": options.scripts - 1, "remembered": False, "failing": None,
            "command": "", "diff": [], "diff_left_out": 0, "unsteady": None,
            "rerun": rerun_command(options, pair, options.scripts - 1),
            "cost": {"operation": found.operation, "function": function, "text": found.describe(), **figures}})
    return records


def print_costs(records):
    say(records[0]["headline"])
    for record in records:
        for line in record["cost"]["text"].splitlines():
            say("    " + line)
    say()
    say(f"rerun: {records[0]['rerun']}")
    say()


def program_paths(directory, name):
    """The program's path, or a message that says where the programs are."""
    path = os.path.join(directory, name)
    if os.path.exists(path):
        return path, None
    inside = os.path.join(directory, "bin")
    if os.path.exists(os.path.join(inside, name)):
        return None, f"no program {path}; the programs of a build are in {inside}"
    return None, f"no program {path}"


def harness_missing(directory):
    harness = os.path.normpath(os.path.join(directory, "..", "harness", "with-failing-alloc"))
    if not os.access(harness, os.X_OK):
        return f"no harness at {harness}: build with the linker's --wrap"
    return None


def unsanitized(side):
    """The program to measure the cost of (a sanitized build's unsanitized copy),
    and whether it is there."""
    if not side.sanitized:
        return side.program, True
    copy = os.path.normpath(os.path.join(side.directory, "..", "unsanitized", "bin", side.name))
    return copy, os.path.exists(copy)


def compare_costs(pair, options, cost):
    """The cost findings of a program whose scripts agree, and None; or None and a
    line saying why the costs were left out."""
    (reference, there), (candidate, also_there) = unsanitized(pair.reference), unsanitized(pair.candidate)
    if not there or not also_there:
        missing = reference if not there else candidate
        return None, f"{pair.name}: cost left out: {pair.name} is sanitized, and there is no {missing}"
    try:
        # The candidate's runs in its box, when it has one.
        boxed = {"box": pair.candidate} if pair.candidate.limits else {}
        findings = cost.compare_costs(reference, candidate, pair.kind.name, options.timeout, **boxed)
    except cost.Unavailable as why:
        return None, f"{pair.name}: cost left out: {why}"
    return findings, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reference", required=True, help="directory of the reference programs")
    parser.add_argument("--candidate", required=True, help="directory of the programs under test")
    parser.add_argument("--programs", default=",".join(PROGRAMS), help="comma-separated, of int,str,rec,basic")
    parser.add_argument("--scripts", type=int, default=1000, help="scripts per program (default 1000)")
    parser.add_argument("--seed", default="1", help="seed of the generated scripts (default 1)")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds a run may take (default 10)")
    parser.add_argument("--jobs", type=int, default=queue_runner.usable_cpus(),
                        help="runs at the same time (default: the CPUs this process may use)")
    parser.add_argument("--no-cost", action="store_true", help="leave out the comparison of costs")
    parser.add_argument("--memcheck-every", type=int, default=MEMCHECK_EVERY, metavar="K",
                        help=f"run every K-th script under memcheck too (default {MEMCHECK_EVERY}; 0: none)")
    parser.add_argument("--runner", choices=("fork-server", "spawn"), default="fork-server",
                        help="run scripts through each build's fork server (default), or start a process per run")
    parser.add_argument("--json", metavar="FILE", help="write what the report says to FILE as JSON")
    parser.add_argument("--remember", metavar="DIR",
                        help="keep each program's shrunk failing scripts in DIR/PROGRAM.json and run them first")
    parser.add_argument("--sandbox", metavar="LIMITS",
                        help="run the candidate's processes in boxes with these limits (sandbox.Limits as JSON)")
    parser.add_argument("--progress-file", metavar="FILE",
                        help="keep in FILE the scripts checked so far and in all, as two numbers")
    options = parser.parse_args()
    options.limits = sandbox.Limits.from_dict(json.loads(options.sandbox)) if options.sandbox else None
    options.runner_asked = options.runner
    options.result = {"reference": options.reference, "candidate": options.candidate, "seed": options.seed,
                      "scripts": options.scripts, "timeout": options.timeout, "runner": options.runner,
                      "checked": 0, "seconds": 0.0, "scripts_per_second": 0.0, "status": 2, "error": None,
                      "notes": [], "programs": {}}
    global OPTIONS
    OPTIONS = options
    queue_runner.end_on_signals()
    status = compare_main(parser, options)
    options.result["status"] = status
    write_json(options)
    return status


def write_json(options):
    if options.json:
        with open(options.json, "w") as file:
            json.dump(options.result, file, indent=1)
            file.write("\n")


# The comparison's options, for a report that ends when standard output has gone.
OPTIONS = None
STATUS_OUTPUT_GONE = 128 + signal.SIGPIPE


def say(text=""):
    """Prints a line of the report at once; a reader that has gone (`| head`)
    ends the comparison."""
    try:
        print(text, flush=True)
    except BrokenPipeError:
        output_gone()


def end_if_output_closed():
    """Standard output that is a pipe nobody reads any more is gone, though
    nothing was written to it yet."""
    try:
        if not stat.S_ISFIFO(os.fstat(sys.stdout.fileno()).st_mode):
            return
        poller = select.poll()
        poller.register(sys.stdout.fileno(), select.POLLOUT)
        closed = any(events & select.POLLERR for _, events in poller.poll(0))
    except (OSError, ValueError, AttributeError):
        return
    if closed:
        output_gone()


def output_gone():
    """Ends the comparison at once, quietly, with the status of a process that
    SIGPIPE ended; the JSON says so."""
    if OPTIONS is not None:
        OPTIONS.result.update(status=STATUS_OUTPUT_GONE, error="standard output was closed")
        write_json(OPTIONS)
    queue_runner.end(STATUS_OUTPUT_GONE)


def fail(options, message):
    """The comparison cannot run: says why, as the JSON does."""
    print(f"queue_compare: {message}", file=sys.stderr)
    options.result["error"] = message
    return 2


def compare_main(parser, options):

    names = [name.strip() for name in options.programs.split(",") if name.strip()]
    for name in names:
        if name not in PROGRAMS:
            parser.error(f"no program {name!r}; the programs are {','.join(PROGRAMS)}")
    for directory in (options.reference, options.candidate):
        for name in names:
            path, missing = program_paths(directory, "queue-" + name)
            if missing:
                return fail(options, missing)
    notes = []
    left_out = harness_missing(options.reference) or harness_missing(options.candidate)
    if left_out:
        notes.append(f"queue_compare: allocation-failure runs left out: {left_out}")
    if options.runner == "fork-server":
        missing = next((queue_runner.server_path(d) or os.path.normpath(os.path.join(d, "..", "harness", "fork-server"))
                        for d in (options.reference, options.candidate) if queue_runner.server_path(d) is None), None)
        if missing:
            options.runner = "spawn"
            notes.append(f"queue_compare: each run starts a process: no fork server at {missing}")
    options.memcheck_every_run = 0
    sides = [Side(options.candidate, "queue-" + name) for name in names]
    if options.memcheck_every > 0 and all(side.compiled for side in sides):
        missing = next((copy for copy, there in map(unsanitized, sides) if not there), None)
        if shutil.which("valgrind") is None:
            notes.append("queue_compare: memcheck runs left out: valgrind is not installed")
        elif missing:
            notes.append(f"queue_compare: memcheck runs left out: the candidate is sanitized, and there is no "
                         f"{missing}")
        else:
            options.memcheck_every_run = options.memcheck_every
    cost = None
    if options.no_cost:
        pass
    elif shutil.which("valgrind") is None:
        notes.append("queue_compare: cost left out: valgrind is not installed")
    else:
        try:
            import queue_cost as cost  # beside this tool
        except ImportError:
            notes.append(f"queue_compare: cost left out: no {os.path.join(HERE, 'queue_cost.py')}")
    if options.limits is not None and options.runner != "fork-server":
        # A run started by itself would need a file of the grader's for its count.
        return fail(options, "a comparison in boxes runs through the candidate's fork server, and there is none "
                             f"at {os.path.normpath(os.path.join(options.candidate, '..', 'harness', 'fork-server'))}")
    options.result.update(runner=options.runner, notes=notes)
    for note in notes:
        say(note)

    try:
        return compare(options, names, left_out is None, cost)
    except (CannotStart, ReferenceFailed) as error:
        return fail(options, str(error))


def compare(options, names, with_alloc, cost):
    with queue_runner.temporary_folder("queue-compare-") as directory:
        pairs = [Pair("queue-" + name, options.reference, options.candidate, options, with_alloc, directory,
                      options.runner) for name in names]
        try:
            return compare_pairs(options, pairs, cost)
        finally:
            for pair in pairs:
                pair.close()
            # The boxes of workers that have ended.
            sandbox.remove_stale()


# What the workers see: set before they are forked, so each has its own copy of
# the pairs and so its own cache of the reference's outcomes.
WORK = {}


def check_chunk(position, start, end):
    """Checks the scripts START to END of the pair at POSITION in a worker: gives the
    first finding of each class, by index, and how many scripts ran."""
    pair, seed = WORK["pairs"][position], WORK["seed"]
    first, ran = {}, 0
    for index in range(start, end):
        if pair.time_outs.value >= TIME_OUTS_TO_STOP:
            break
        commands = generate(pair.kind, seed, index)
        finding = pair.check(commands, index)
        ran += 1
        if finding is not None and index == WIDE_INDEX and finding.got.timed_out is not None:
            first[WIDE_TIME_OUT] = (index, commands, finding)
            continue
        if finding is not None and finding.kind in ("time-out", "allocation failure") and \
                finding.got.timed_out is not None:
            with pair.time_outs.get_lock():
                pair.time_outs.value += 1
        if finding is not None and finding.kind not in first:
            first[finding.kind] = (index, commands, finding)
    # The cache serves the runs of one script; a chunk's are done with.
    pair.cache.clear()
    return position, end - start, ran, first


def serve_chunks(connection, others):
    """A worker: checks the chunks that come on CONNECTION until None comes, and
    sends back what check_chunk gives, or the error that stopped it."""
    for other in others:
        other.close()
    try:
        while True:
            try:
                work = connection.recv()
            except EOFError:
                break
            if work is None:
                break
            try:
                answer = ("chunk", check_chunk(*work))
            except (CannotStart, ReferenceFailed) as error:
                answer = ("error", error)
            except Exception:
                answer = ("error", RuntimeError(f"a worker failed:\n{traceback.format_exc()}"))
            connection.send(answer)
    finally:
        for pair in WORK["pairs"]:
            pair.close()


class Workers:
    """The forked processes that check chunks of scripts, each through a pipe of
    its own: no lock is shared with them, so that one that ends at any moment
    holds up nothing. A signal that ends the comparison asks each to end (it ends
    its own runs and fork servers); so does an error."""

    def __init__(self, count):
        context = multiprocessing.get_context("fork")
        self.processes = {}
        for _ in range(count):
            ours, theirs = context.Pipe()
            process = context.Process(target=serve_chunks, args=(theirs, list(self.processes)), daemon=True)
            process.start()
            queue_runner.track(process.pid, polite=signal.SIGTERM)
            theirs.close()
            self.processes[ours] = process

    def answers(self, work, meanwhile):
        """Deals the chunks of WORK out in order; gives each chunk's answer as it
        comes, or raises the error that a worker met. MEANWHILE is called at least
        twice a second while it waits."""
        waiting, idle, busy = list(reversed(work)), list(self.processes), set()
        while waiting or busy:
            while waiting and idle:
                connection = idle.pop()
                connection.send(waiting.pop())
                busy.add(connection)
            meanwhile()
            for connection in multiprocessing.connection.wait(list(busy), timeout=0.5):
                try:
                    kind, answer = connection.recv()
                except EOFError:
                    process = self.processes[connection]
                    process.join()
                    raise RuntimeError(f"a worker ended with exit status {process.exitcode}") from None
                busy.discard(connection)
                idle.append(connection)
                if kind == "error":
                    raise answer
                yield answer

    def close(self, now=False):
        """Ends the workers: once their chunk is done, or NOW."""
        for connection, process in self.processes.items():
            try:
                if now:
                    os.kill(process.pid, signal.SIGTERM)
                else:
                    connection.send(None)
            except OSError:
                pass
        for connection, process in self.processes.items():
            process.join()
            queue_runner.ended(process.pid)
            connection.close()
        self.processes = {}


def chunks(scripts, jobs):
    """The indices dealt in chunks: small enough that the workers end together, large
    enough that a chunk's answer costs little beside its runs."""
    size = max(1, min(50, scripts // (jobs * 8)))
    return [(start, min(start + size, scripts)) for start in range(0, scripts, size)]


def remember_path(directory, name):
    return os.path.join(directory, name + ".json") if directory else None


def remembered_failures(options, pair):
    """The failures kept for the program by an earlier --remember, as commands."""
    path = remember_path(options.remember, pair.name)
    if not path or not os.path.exists(path):
        return []
    with open(path) as kept:
        entries = json.load(kept)
    failures = []
    for entry in entries:
        commands = [(letter, tuple(element) if isinstance(element, list) else element, text.encode("latin-1"))
                    for letter, element, text in entry["commands"]]
        failures.append((entry, commands))
    return failures


def keep_failures(options, pair, records, not_run):
    """Rewrites the program's remembered failures: what fails now, and those kept
    from before that were not run."""
    path = remember_path(options.remember, pair.name)
    if not path:
        return
    os.makedirs(options.remember, exist_ok=True)
    kept = [{"script": r["script"], "failing": r["failing"], "class": r["class"], "commands": r["kept"],
             **({"memcheck": True} if r.get("memcheck") else {})} for r in records if r["class"] != "cost"]
    kept += [entry for entry in not_run if (entry["script"], entry["failing"]) not in
             {(k["script"], k["failing"]) for k in kept}]
    with open(path + ".new", "w") as file:
        json.dump(kept, file, indent=1)
        file.write("\n")
    os.replace(path + ".new", path)


def public(record):
    """A record as the JSON gives it: what --remember keeps stays out."""
    return {key: value for key, value in record.items() if key != "kept"}


def run_remembered(options, pair, program, first):
    """The failures kept from before, run ahead of the generated scripts, so that
    one still failing is its class's first script; gives those that could not be
    run (an allocation failure without the harness), to be kept as they are."""
    not_run = []
    for number, (entry, commands) in enumerate(remembered_failures(options, pair)):
        memcheck = entry.get("memcheck", False)
        if (entry["failing"] is not None and not pair.with_alloc) or (memcheck and not pair.memcheck_every):
            not_run.append(entry)
            continue
        finding = pair.judge(commands, entry["failing"], memcheck=memcheck)
        program["remembered"].append({"script": entry["script"], "failing": entry["failing"],
                                      "class": entry["class"], "passes": finding is None})
        if finding is None:
            say(f"{pair.name}: an old failure now passes: {entry['class']}, "
                f"`{command_text(entry['script'].encode('latin-1'))}`")
        elif finding.kind not in first:
            first[finding.kind] = (-1 - number, commands, finding)
    return not_run


def judge_program(options, pair, program, first, not_run, cost, started):
    """Shrinks and describes the first finding of each class of one program, or
    compares its costs when its scripts agree; gives what to print, in order, and
    fills the program's record."""
    said = []
    reported = set()
    first = dict(first)
    wide = first.pop(WIDE_TIME_OUT, None)

    def report(entry):
        index, commands, finding = entry
        shrink_started = time.monotonic()
        shrunk = shrink(pair, finding)
        if shrunk.kind in reported or (shrunk.kind == "allocation failure" and shrunk.base in reported):
            return
        reported.add(shrunk.kind)
        remembered = index < 0
        record = difference_record(pair, -1 - index if remembered else index, commands, shrunk, options,
                                   time.monotonic() - shrink_started, remembered)
        program["differences"].append(record)
        said.append(("difference", record))

    def add_note(text):
        program["notes"].append(text)
        said.append(("note", text))

    if pair.time_outs.value >= TIME_OUTS_TO_STOP:
        add_note(f"{pair.name}: the scripts after the {TIME_OUTS_TO_STOP}th time-out were left out")
    # A failing allocation that only leads to a fault found without one is not a
    # fault of the failure path.
    for kind_name in sorted(first, key=lambda k: (k == "allocation failure", first[k][0])):
        if kind_name not in reported:
            report(first[kind_name])
    costly = False
    if not reported and cost is not None:
        findings, left_out = compare_costs(pair, options, cost)
        program["cost_compared"] = left_out is None
        if left_out:
            add_note(left_out)
        elif findings:
            costly = True
            records = cost_records(pair, findings, options)
            program["differences"] += records
            said.append(("costs", records))
    if wide is not None:
        if reported or costly:
            add_note(f"{pair.name}: the width script (script {WIDE_INDEX}) ran past the time limit, which the "
                     f"differences above may explain; it is not reported as a time-out of its own")
        else:
            report(wide)
    keep_failures(options, pair, program["differences"], not_run)
    program["differences"] = [public(record) for record in program["differences"]]
    program["seconds"] = time.monotonic() - started
    pair.cache.clear()
    return said


class Tally:
    """The scripts checked so far, on the terminal's progress line and in the
    progress file, which a caller that has no terminal reads."""

    def __init__(self, options, total):
        self.terminal, self.path, self.total = sys.stdout.isatty(), options.progress_file, total
        self.done = 0
        self.write()

    def add(self, count):
        self.done += count
        self.write()

    def write(self):
        if self.terminal:
            print(f"\r{self.done}/{self.total} scripts", end="", flush=True)
        if self.path:
            with open(self.path + ".new", "w") as file:
                file.write(f"{self.done} {self.total}\n")
            os.replace(self.path + ".new", self.path)

    def close(self):
        if self.terminal:
            print("\r\033[K", end="", flush=True)


def compare_pairs(options, pairs, cost):
    started = time.monotonic()
    checked = differences = 0
    jobs = max(options.jobs, 1)
    # Every run of the comparison's, in the workers and here, takes one of these.
    queue_runner.limit_runs(jobs)
    result = options.result
    WORK.update(pairs=pairs, seed=options.seed)
    programs, firsts, not_run = [], [], []
    for pair in pairs:
        program = {"scripts": 0, "seconds": 0.0, "notes": [], "differences": [], "remembered": [],
                   "cost_compared": False}
        result["programs"][pair.name] = program
        first = {}
        not_run.append(run_remembered(options, pair, program, first))
        programs.append(program)
        firsts.append(first)
    # Every program's chunks at once, so that the workers are not left idle at the
    # end of each program; a program is judged once its own chunks are in.
    work = [(position, start, end) for position in range(len(pairs)) for start, end in chunks(options.scripts, jobs)]
    pending = [sum(1 for w in work if w[0] == position) for position in range(len(pairs))]
    tally = Tally(options, len(work) and options.scripts * len(pairs))
    scanning_started = time.monotonic()
    scanning_ended = scanning_started
    # A program is judged (shrunk, its costs measured) in a thread of its own once
    # its chunks are in, beside the others; what it found is printed in order.
    workers = Workers(min(jobs, len(work)))
    try:
        judges = concurrent.futures.ThreadPoolExecutor(max_workers=len(pairs) or 1)
        verdicts = [None] * len(pairs)
        for at, count, ran, found in workers.answers(work, end_if_output_closed):
            pending[at] -= 1
            programs[at]["scripts"] += ran
            checked += ran
            tally.add(count)
            for kind_name, entry in found.items():
                if kind_name not in firsts[at] or entry[0] < firsts[at][kind_name][0]:
                    firsts[at][kind_name] = entry
            if not pending[at]:
                verdicts[at] = judges.submit(judge_program, options, pairs[at], programs[at], firsts[at],
                                             not_run[at], cost, started)
        scanning_ended = time.monotonic()
        workers.close()
        tally.close()
        for position, pair in enumerate(pairs):
            if verdicts[position] is None:
                # A program of no scripts.
                verdicts[position] = judges.submit(judge_program, options, pair, programs[position],
                                                   firsts[position], not_run[position], cost, started)
            while not concurrent.futures.wait([verdicts[position]], timeout=0.5).done:
                end_if_output_closed()
            for what, thing in verdicts[position].result():
                if what == "note":
                    say(thing)
                elif what == "difference":
                    print_difference(thing)
                    differences += 1
                else:
                    print_costs(thing)
                    differences += 1
        judges.shutdown()
    finally:
        workers.close(now=True)
    scripts_time = scanning_ended - scanning_started
    elapsed = time.monotonic() - started
    rate = f"{checked / scripts_time:.0f} scripts per second" if scripts_time > 0 else "no scripts"
    result.update(checked=checked, seconds=elapsed,
                  scripts_per_second=checked / scripts_time if scripts_time > 0 else 0.0)
    if differences:
        say(f"queue_compare: {differences} difference{'s' * (differences != 1)} found in {checked} scripts "
            f"({options.scripts} per program on {', '.join(p.name for p in pairs)}; seed {options.seed}; "
            f"{rate}; {elapsed:.0f} s in all)")
        return 1
    say(f"queue_compare: all {checked} scripts agree ({options.scripts} per program on "
        f"{', '.join(p.name for p in pairs)}; seed {options.seed}; {rate})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
