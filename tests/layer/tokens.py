#!/usr/bin/env python3
"""Numbers and words where the input layer's shortcuts end: digit runs stopped
by the byte beside the digits in value, after each count of digits up to two
groups of eight; words ended or continued by the bytes beside the word bytes,
likewise; and commands whose number, prefix or word straddles the end of a
real read of standard input, at every byte, against the same command read
whole.

    tokens.py --bin DIR [--wrapper CMD] [--read-size N]
"""

import argparse
import concurrent.futures
import os
import shlex
import subprocess
import sys
import tempfile

NON_ALPHA = b"ERROR: Unexpected non-aplha character\n"
NO_SUCH_COMMAND = b"ERROR: unknown command, terminate parsing\n"
NOT_PARSED = b"ERROR: expected int value has not been parsed\n"


def signed32(value):
    value %= 2**32
    return value - 2**32 if value >= 2**31 else value


# The digits of each base, 0 and the highest digit among them, and the bytes
# beside its digits in value, which stop a number.
BASES = [
    ("decimal", "", "1908273645019283", 10, "/:"),
    ("octal", "0", "7106253417062534", 8, "89/"),
    ("hex", "0x", "9aBcDeF0fEdCbA12", 16, "gG@`:/"),
]

# What the byte after a number does in command position. A command follows it,
# so that the number never reaches the end of the input, where it would be taken
# again byte by byte.
STOPS = {"g": {"queue-int": b"QUEUE POP VALUE 'NULL'\n",
               "queue-basic": b"QUEUE POP VALUE IS NEGATIVE, QUEUE SEEMS TO BE EMPTY\n"}}


def digit_run_cases():
    """name, program, input, standard output, standard error, status."""
    for base_name, prefix, digits, base, stoppers in BASES:
        for count in range(1, len(digits) + 1):
            run = digits[:count]
            value = signed32(int(run, base))
            for stop in stoppers:
                for program in ("queue-int", "queue-basic"):
                    out = f"QUEUE ERASE {value} RETURN VALUE 0\n".encode()
                    if stop in STOPS:
                        out += STOPS[stop][program] + b"QUEUE SIZE: 0\n"
                        err, status = b"", 0
                    elif stop.isupper():
                        err, status = NO_SUCH_COMMAND, 102
                    else:
                        err, status = NON_ALPHA, 101
                    yield (f"{program}: {base_name} {prefix}{run} stopped by {stop!r}", program,
                           f"r {prefix}{run}{stop}\ns\n".encode(), out, err, status)


def word_run_cases():
    """Words of 1 to 16 bytes and the byte after them: whitespace and bytes above
    127 end a word and are consumed, the bytes beside them in value continue it."""
    for count in range(1, 17):
        word = b"w" * count
        for byte in (0x1F, 0x20, 0x21, 0x7F, 0x80):
            ends = byte in (0x20, 0x80)
            stored = word if ends else word + bytes([byte]) + b"s"
            out = b"QUEUE PUSH '" + stored + b"' RETURN VALUE 1\n"
            out += b"QUEUE SIZE: 1\n" * (2 if ends else 1)
            yield (f"queue-str: word of {count} then 0x{byte:02X}", "queue-str",
                   b"a " + word + bytes([byte]) + b"s s", out, b"", 0)


LONGEST = b"0123456789abcdef" * 8
# Commands whose bytes are cut by the end of a read at every position.
CUT_COMMANDS = [
    ("queue-int", b"a -0x1Fa7 s", b"QUEUE PUSH -8103 RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
    ("queue-int", b"a +017 s", b"QUEUE PUSH 15 RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
    ("queue-int", b"a 1234567890123 s", b"QUEUE PUSH 1912276171 RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
    ("queue-int", b"a 0 s", b"QUEUE PUSH 0 RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
    ("queue-int", b"a 012345670123s", b"QUEUE PUSH 1402433619 RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
    ("queue-int", b"a 08", b"QUEUE PUSH 0 RETURN VALUE 1\n", NON_ALPHA, 101),
    ("queue-int", b"a 0x s", b"", NOT_PARSED, 103),
    ("queue-int", b"a - 5", b"", NOT_PARSED, 103),
    ("queue-basic", b"a 0X7fFfFfFf s", b"QUEUE PUSH 2147483647 RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
    ("queue-str", b"a hello s", b"QUEUE PUSH 'hello' RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
    ("queue-str", b"a " + LONGEST + b"xs",
     b"QUEUE PUSH '" + LONGEST + b"' RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
    ("queue-str", b"a \x01bcdefgh!\x7fz\x80s",
     b"QUEUE PUSH '\x01bcdefgh!\x7fz' RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
    ("queue-str", b"a x a hello", b"QUEUE PUSH 'x' RETURN VALUE 1\n", b"", 0),
    ("queue-rec", b"a -12 word s", b"QUEUE PUSH (-12, 'word') RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
    ("queue-rec", b"a 0x1f word s", b"QUEUE PUSH (31, 'word') RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
    ("queue-rec", b"a 0x s", b"QUEUE SIZE: 0\n", b"", 0),
]


def run(options, program, stdin_path):
    with open(stdin_path, "rb") as stdin:
        done = subprocess.run(options.wrapper + [os.path.join(options.bin, program)], stdin=stdin,
                              capture_output=True, timeout=60, check=False)
    return done.stdout, done.stderr, done.returncode


def check(options, scratch, number, case):
    """Problems of one case: runs its input as it is or, where asked, after
    whitespace that leaves its first `cut` bytes in the first read."""
    name, program, script, out, err, status, cut = case
    if cut is None:
        data = script
    else:
        data = b" " * (options.read_size - cut) + script
    path = os.path.join(scratch, f"{number}.in")
    with open(path, "wb") as f:
        f.write(data)
    got = run(options, program, path)
    if got == (out, err, status):
        return None
    where = "" if cut is None else f", the read cut after {cut} of its bytes"
    return f"FAIL {name}{where}: expected {(out, err, status)!r}\n     got      {got!r}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--read-size", type=int, default=64 * 1024,
                        help="bytes a read of a regular file gives the programs")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    options = parser.parse_args()
    options.wrapper = shlex.split(options.wrapper)

    cases = [case + (None,) for case in digit_run_cases()]
    cases += [case + (None,) for case in word_run_cases()]
    for program, script, out, err, status in CUT_COMMANDS:
        name = f"{program}: {script[:40]!r}"
        # Read whole, then cut at each byte: before the first, inside, after the last.
        cases += [(name, program, script, out, err, status, cut) for cut in [None] + list(range(len(script) + 1))]
    with tempfile.TemporaryDirectory() as scratch, concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        problems = [p for p in pool.map(lambda n: check(options, scratch, n, cases[n]), range(len(cases))) if p]
    for p in problems[:40]:
        print(p)
    print(f"{len(cases) - len(problems)} of {len(cases)} runs as expected")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
