#!/usr/bin/env python3
"""Runs transcript files: each case is a script for one or more programs, with
the exact standard output, standard error and exit status it must give.

A transcript file holds cases, each opened by a line `=== name`:

    $ queue-int            program to run (before the first case: the default);
                           several names run the case on each of them
    < a 5                  a line of standard input, with its line feed
    <- a 5                 input without a line feed
    > QUEUE PUSH 5 ...     a line of standard output
    >- text                output without a line feed
    ! ERROR: ...           a line of standard error
    ? 103                  the exit status (0 when absent)
    @ fail 2               the 2nd heap allocation fails (test-only harness)
    @ stdin PATH           standard input opened from PATH instead of the script
    @ stdin closed         standard input closed
    @ stdout PATH          standard output written to PATH (nothing compared)
    @ stdout closed        standard output closed
    # comment

In `<`, `>` and `!` texts, `\\xHH` stands for any byte, and `\\t`, `\\r`, `\\n`,
`\\v`, `\\f`, `\\0`, `\\s` (a space, for trailing ones) and `\\\\` for theirs.

With --read-size N every case runs through the harness, which hands the
program its standard input in reads of N bytes, so that every byte of a
number, a word or the gap between commands can meet the end of a read; the
harness does not count blocks there. With --memory-only a case fails only on
a memory fault that the run reports (under valgrind, a sanitizer or the
harness), not on its output: that is for the plain run to check.

A memory fault is named by its plain cause (harness/queue_harness/reports.py).
The first failing case of a file is shown in full; the file's later failures
are counted, by the queue operation of their first wrong line or by their
memory fault, so that one fault in a queue gives a short report.
"""

import argparse
import collections
import copy
import concurrent.futures
import os
import re
import shlex
import signal
import subprocess
import threading
import sys


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
from queue_harness import reports as memory_reports  # noqa: E402

# The status valgrind is given to end with when it found an error (--error-exitcode).
VALGRIND_ERROR_STATUS = 97
# The harness's status when blocks were left allocated or released wrongly.
HARNESS_BLOCKS_STATUS = 98

# The failing cases of a file named after its first, which is shown in full.
LISTED_FAILURES = 5

# Result lines by the operation that wrote them.
OPERATION_OF_LINE = (("QUEUE PUSH", "push"), ("QUEUE INSERT", "insert"), ("QUEUE POP", "pop"),
                     ("QUEUE ERASE", "erase"), ("QUEUE PRINT", "print"), ("QUEUE SIZE", "size"),
                     ("QUEUE CLEAR", "clear"), ("EXIT", "quit"))

ESCAPES = {"t": b"\t", "r": b"\r", "n": b"\n", "v": b"\v", "f": b"\f",
           "0": b"\0", "s": b" ", "\\": b"\\"}


def unescape(text, where):
    out = bytearray()
    i = 0
    while i < len(text):
        ch = text[i]
        if ch != "\\":
            out += ch.encode("utf-8")
            i += 1
            continue
        nxt = text[i + 1:i + 2]
        if nxt == "x" and re.fullmatch(r"[0-9A-Fa-f]{2}", text[i + 2:i + 4]):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif nxt in ESCAPES:
            out += ESCAPES[nxt]
            i += 2
        else:
            raise ValueError(f"{where}: unknown escape \\{nxt}")
    return bytes(out)


def escape(data):
    """Shows bytes the way a transcript writes them."""
    text = []
    for b in data:
        if b == 0x5C:
            text.append("\\\\")
        elif 0x20 <= b < 0x7F:
            text.append(chr(b))
        elif b == 0x09:
            text.append("\\t")
        else:
            text.append(f"\\x{b:02x}")
    return "".join(text)


class Case:
    def __init__(self, name, path, line, program):
        self.name = name
        self.where = f"{path}:{line}"
        self.program = program
        self.stdin = bytearray()
        self.stdout = bytearray()
        self.stderr = bytearray()
        self.status = 0
        self.fail_at = None
        self.stdin_from = None
        self.stdout_to = None


def parse(path):
    cases = []
    default_program = None
    case = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            where = f"{path}:{number}"
            if not line.strip() or line.startswith("#"):
                continue
            tag, _, rest = line.partition(" ")
            if tag == "===":
                case = Case(rest.strip(), path, number, default_program)
                cases.append(case)
                continue
            if tag == "$":
                if case is None:
                    default_program = rest.strip()
                else:
                    case.program = rest.strip()
                continue
            if case is None:
                raise ValueError(f"{where}: line outside a case")
            if tag in ("<", "<-"):
                case.stdin += unescape(rest, where) + (b"\n" if tag == "<" else b"")
            elif tag in (">", ">-"):
                case.stdout += unescape(rest, where) + (b"\n" if tag == ">" else b"")
            elif tag in ("!", "!-"):
                case.stderr += unescape(rest, where) + (b"\n" if tag == "!" else b"")
            elif tag == "?":
                case.status = int(rest)
            elif tag == "@":
                key, _, value = rest.partition(" ")
                if key == "fail":
                    case.fail_at = int(value)
                elif key == "stdin":
                    case.stdin_from = value
                elif key == "stdout":
                    case.stdout_to = value
                else:
                    raise ValueError(f"{where}: unknown directive @ {key}")
            else:
                raise ValueError(f"{where}: unknown line tag {tag!r}")
    runs = []
    for c in cases:
        if not c.program:
            raise ValueError(f"{c.where}: case without a program")
        programs = c.program.split()
        for program in programs:
            run = copy.copy(c)
            run.program = program
            if len(programs) > 1:
                run.name = f"{c.name} [{program}]"
            runs.append(run)
    return runs


class Failure:
    """A failing case: its problems as text, and what to count it under."""

    def __init__(self, problems, key):
        self.problems = problems
        self.key = key


def queue_operations(case):
    """The queue operations a run of the case performs that dispose of elements:
    those its expected lines show, and the clear at the end of every run."""
    prefix = "intq_" if case.program == "queue-basic" else "queue_"
    shown = bytes(case.stdout)
    names = [name for label, name in ((b"QUEUE ERASE", "erase"), (b"QUEUE CLEAR", "clear")) if label in shown]
    return [prefix + name for name in names + ["clear"]]


def first_wrong_operation(expected, actual):
    """The operation of the first expected line the run did not give alike."""
    exp = expected.split(b"\n")
    act = actual.split(b"\n")
    for i, line in enumerate(exp):
        if i >= len(act) or act[i] != line:
            text = (line if line else (act[i] if i < len(act) else b"")).decode("latin-1")
            return next((name for label, name in OPERATION_OF_LINE if text.startswith(label)), "other output")
    return "other output"


def run_case(case, options):
    if options.timed_out.is_set():
        # A program that hangs on one case hangs on many: the others are not run.
        return Failure(["not run: an earlier case timed out"], "not run after a time-out")
    if options.read_size:
        command = [options.harness, "--read-size", str(options.read_size), "--no-block-check", case.program,
                   str(case.fail_at or 0)]
    elif case.fail_at is not None or options.count_blocks:
        command = [options.harness, case.program, str(case.fail_at or 0)]
    else:
        command = [os.path.join(options.bin, case.program)]
    command = options.wrapper + command

    stdin_arg = subprocess.PIPE
    stdout_arg = subprocess.PIPE
    opened = []
    pass_fds = ()
    try:
        if case.stdin_from == "closed":
            stdin_arg = subprocess.DEVNULL  # replaced by a closed descriptor below
        elif case.stdin_from is not None:
            fd = os.open(case.stdin_from, os.O_RDONLY)
            opened.append(fd)
            stdin_arg = fd
        if case.stdout_to == "closed":
            stdout_arg = subprocess.DEVNULL
        elif case.stdout_to is not None:
            fd = os.open(case.stdout_to, os.O_WRONLY)
            opened.append(fd)
            stdout_arg = fd

        closing = []
        if case.stdin_from == "closed":
            closing.append(0)
        if case.stdout_to == "closed":
            closing.append(1)

        def close_streams():
            for fd in closing:
                os.close(fd)

        try:
            process = subprocess.Popen(command, stdin=stdin_arg, stdout=stdout_arg,
                                       stderr=subprocess.PIPE, pass_fds=pass_fds, env=environment(options),
                                       preexec_fn=close_streams if closing else None)
        except OSError as error:
            return Failure([f"could not run {' '.join(command)}: {error}"], "could not run")
        feed = bytes(case.stdin) if stdin_arg == subprocess.PIPE else None
        try:
            out, err = process.communicate(feed, timeout=options.timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            options.timed_out.set()
            return Failure([f"timed out after {options.timeout:g} s"], "time-out")
    finally:
        for fd in opened:
            os.close(fd)

    out = out or b""
    cause = None
    if err != bytes(case.stderr):
        cause = memory_reports.memory_cause(err, queue_operations(case))
    if options.memory_only:
        if cause is None and process.returncode in (VALGRIND_ERROR_STATUS, HARNESS_BLOCKS_STATUS):
            cause = ("memory error", f"exit status {process.returncode}, the memory checker's")
        if cause is None:
            return None
    problems = []
    if cause is not None:
        problems.append(f"{cause[0]}: {cause[1]}")
    if stdout_arg == subprocess.PIPE and out != bytes(case.stdout):
        problems.append(difference("standard output", bytes(case.stdout), out))
    if err != bytes(case.stderr):
        problems.append(difference("standard error", bytes(case.stderr), err))
    if process.returncode != case.status:
        problems.append(f"exit status: expected {case.status}, got {status_text(process.returncode)}")
    if not problems:
        return None
    if cause is not None:
        # Cases that differ only in how many blocks are counted together.
        key = f"{cause[0]}: " + re.sub(r"\b\d+ (block|element)s?\b", r"\1s", cause[1])
    elif stdout_arg == subprocess.PIPE and out != bytes(case.stdout):
        key = first_wrong_operation(bytes(case.stdout), out)
    else:
        key = "standard error or status"
    return Failure(problems, key)


def environment(options):
    """The runs' environment: with --read-size, where the harness counts no
    blocks, a sanitized program's leak check is off too."""
    if not options.read_size:
        return None
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    return env


def status_text(status):
    """A status as the shell tells it: `killed by SIGSEGV` for a signal."""
    if status < 0:
        try:
            return f"killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"killed by signal {-status}"
    return str(status)


def difference(stream, expected, actual):
    exp = expected.split(b"\n")
    act = actual.split(b"\n")
    lines = [f"{stream} differs:"]
    for i in range(max(len(exp), len(act))):
        e = exp[i] if i < len(exp) else None
        a = act[i] if i < len(act) else None
        if e == a:
            continue
        lines.append(f"  line {i + 1}: expected {'(none)' if e is None else repr(escape(e))}")
        lines.append(f"  {' ' * len(str(i + 1))}       got      {'(none)' if a is None else repr(escape(a))}")
        if len(lines) > 12:
            lines.append("  ...")
            break
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="folder of the programs")
    parser.add_argument("--harness", help="the with-failing-alloc test program")
    parser.add_argument("--wrapper", default="", help="command to run each case under")
    parser.add_argument("--skip-failing-alloc", action="store_true",
                        help="leave out the cases with @ fail (no harness on this platform)")
    parser.add_argument("--count-blocks", action="store_true",
                        help="run every case through the harness, which fails a case that leaves a block allocated")
    parser.add_argument("--read-size", type=int, default=0,
                        help="run every case through the harness, which delivers standard input"
                             " to the program in reads of this many bytes")
    parser.add_argument("--memory-only", action="store_true",
                        help="fail a case only on a memory fault its run reports, not on its output")
    parser.add_argument("--timeout", type=float, default=10,
                        help="seconds a case may take; after the first time-out the cases not yet begun are not run")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()
    options.wrapper = shlex.split(options.wrapper)
    options.timed_out = threading.Event()

    cases = [c for path in options.files for c in parse(path)]
    skipped = 0
    if options.skip_failing_alloc:
        skipped = sum(1 for c in cases if c.fail_at is not None)
        cases = [c for c in cases if c.fail_at is None]
    if (options.count_blocks or options.read_size
            or any(c.fail_at is not None for c in cases)) and not options.harness:
        parser.error("cases with @ fail, --count-blocks and --read-size need --harness")

    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        results = list(pool.map(lambda c: (c, run_case(c, options)), cases))

    failed = 0
    by_file = collections.OrderedDict()
    for case, failure in results:
        if failure is not None:
            failed += 1
            by_file.setdefault(case.where.rsplit(":", 1)[0], []).append((case, failure))
    for path, failures in by_file.items():
        case, failure = failures[0]
        print(f"FAIL {case.where}: {case.name}")
        for p in failure.problems:
            print("  " + p.replace("\n", "\n  "))
        for other, _ in failures[1:1 + LISTED_FAILURES]:
            print(f"  also failing: {other.where}: {other.name}")
        counts = collections.Counter(f.key for _, f in failures)
        runs = sum(1 for c in cases if c.where.rsplit(":", 1)[0] == path)
        print(f"{path}: {len(failures)} of {runs} cases fail; by the operation of the first wrong line, or the cause:")
        for key, count in counts.most_common():
            print(f"  {count:4}  {key}")
    print(f"{len(cases) - failed} of {len(cases)} cases passed"
          + (f"; {skipped} cases that fail an allocation left out" if skipped else ""))
    return 1 if failed or not (cases or skipped) else 0


if __name__ == "__main__":
    sys.exit(main())
