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
number, a word or the gap between commands can meet the end of a read.
"""

import argparse
import copy
import concurrent.futures
import os
import re
import shlex
import subprocess
import sys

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


def run_case(case, options):
    if options.read_size:
        command = [options.harness, "--read-size", str(options.read_size), case.program,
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
                                       stderr=subprocess.PIPE, pass_fds=pass_fds,
                                       preexec_fn=close_streams if closing else None)
        except OSError as error:
            return [f"could not run {' '.join(command)}: {error}"]
        feed = bytes(case.stdin) if stdin_arg == subprocess.PIPE else None
        try:
            out, err = process.communicate(feed, timeout=options.timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            return [f"timed out after {options.timeout} s"]
    finally:
        for fd in opened:
            os.close(fd)

    out = out or b""
    problems = []
    if stdout_arg == subprocess.PIPE and out != bytes(case.stdout):
        problems.append(difference("standard output", bytes(case.stdout), out))
    if err != bytes(case.stderr):
        problems.append(difference("standard error", bytes(case.stderr), err))
    if process.returncode != case.status:
        problems.append(f"exit status: expected {case.status}, got {process.returncode}")
    return problems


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
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()
    options.wrapper = shlex.split(options.wrapper)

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
    for case, problems in results:
        if problems:
            failed += 1
            print(f"FAIL {case.where}: {case.name}")
            for p in problems:
                print("  " + p.replace("\n", "\n  "))
    print(f"{len(cases) - failed} of {len(cases)} cases passed"
          + (f"; {skipped} cases that fail an allocation left out" if skipped else ""))
    return 1 if failed or not (cases or skipped) else 0


if __name__ == "__main__":
    sys.exit(main())
