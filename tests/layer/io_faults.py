#!/usr/bin/env python3
"""Reads and writes that misbehave, made so by a preloaded test library
(tests/support/io_faults.cpp): writes cut short must still deliver every byte in
order; a read or write that fails with EIO ends the run with its status (100 or
104) and is not made again, while one that fails with EINTR is made again and
the run goes on as if nothing had happened.

    io_faults.py --bin DIR --preload LIBRARY
"""

import argparse
import os
import subprocess
import sys
import tempfile

NON_ALPHA = b"ERROR: Unexpected non-aplha character\n"
UNEXPECTED_INPUT = b"ERROR: Unexpected input\n"
OUTPUT_FAILED = b"ERROR: output could not be written\n"
READ_SIZE = 64 * 1024  # what one read of a regular file gives the programs
OUTPUT_CHUNK = 64 * 1024  # the most output that leaves in one write

INT_BLOCK, INT_LINES = b"a 7 g ", b"QUEUE PUSH 7 RETURN VALUE 1\nQUEUE POP VALUE 7\n"
STR_BLOCK, STR_LINES = b"a word g ", b"QUEUE PUSH 'word' RETURN VALUE 1\nQUEUE POP VALUE 'word'\n"
SIZE_BLOCK, SIZE_LINE = b"s\n", b"QUEUE SIZE: 0\n"
# Output of several buffers, so that it leaves in several writes.
REPEATS = 20000


def pad_to_read_end(before, after):
    """Whitespace, then `before` ending with the first read, then `after`."""
    return b" " * (READ_SIZE - len(before)) + before + after


# name, program, fault, input, expected standard output (bytes, or a check of
# them), standard error, status.
CASES = [
    ("every byte of short writes arrives in order, the error line's too", "queue-int", "short-writes",
     INT_BLOCK * REPEATS + b"?", INT_LINES * REPEATS, NON_ALPHA, 101),
    ("short writes of words", "queue-str", "short-writes",
     STR_BLOCK * REPEATS, STR_LINES * REPEATS, b"", 0),
    ("short writes of records", "queue-rec", "short-writes",
     b"a -1 x g " * REPEATS, b"QUEUE PUSH (-1, 'x') RETURN VALUE 1\nQUEUE POP VALUE (-1, 'x')\n" * REPEATS, b"", 0),
    ("short writes of queue-basic's lines", "queue-basic", "short-writes",
     INT_BLOCK * REPEATS, INT_LINES * REPEATS, b"", 0),

    # A later write failing: the lines of the writes before it are all there is.
    ("a write that fails with EIO ends the run", "queue-int", "write-fails=2:EIO",
     INT_BLOCK * REPEATS, "first write", OUTPUT_FAILED, 104),
    ("a write that fails with EINTR is made again", "queue-int", "write-fails=2:EINTR",
     INT_BLOCK * REPEATS, INT_LINES * REPEATS, b"", 0),
    ("the first write failing with EIO", "queue-str", "write-fails=1:EIO",
     STR_BLOCK * 10, b"", OUTPUT_FAILED, 104),

    # The second read of a regular file failing, after a whole first read of commands.
    ("a read that fails with EIO ends the run", "queue-int", "read-fails=2:EIO",
     SIZE_BLOCK * REPEATS * 5, SIZE_LINE * (READ_SIZE // len(SIZE_BLOCK)), UNEXPECTED_INPUT, 100),
    ("a read that fails with EINTR is made again", "queue-int", "read-fails=2:EINTR",
     SIZE_BLOCK * REPEATS * 5, SIZE_LINE * REPEATS * 5, b"", 0),
    # ...inside a number: the digits before it make the number; the error ends the run.
    ("a read failing inside a number", "queue-int", "read-fails=2:EIO",
     pad_to_read_end(b"a 1", b"2 s"), b"QUEUE PUSH 1 RETURN VALUE 1\n", UNEXPECTED_INPUT, 100),
    ("a read failing where the number starts is no missing number", "queue-rec", "read-fails=2:EIO",
     pad_to_read_end(b"a ", b"5 x s"), b"", UNEXPECTED_INPUT, 100),
    ("a read failing inside a word drops the word", "queue-str", "read-fails=2:EIO",
     pad_to_read_end(b"a hel", b"lo s"), b"", UNEXPECTED_INPUT, 100),
    ("a read failing with EINTR inside a word", "queue-str", "read-fails=2:EINTR",
     pad_to_read_end(b"a hel", b"lo s"), b"QUEUE PUSH 'hello' RETURN VALUE 1\nQUEUE SIZE: 1\n", b"", 0),
]


def run_case(options, scratch, case):
    name, program, fault, stdin, out, err, status = case
    path = os.path.join(scratch, "input")
    with open(path, "wb") as f:
        f.write(stdin)
    env = dict(os.environ, LD_PRELOAD=options.preload, IO_FAULTS=fault)
    with open(path, "rb") as f:
        done = subprocess.run([os.path.join(options.bin, program)], stdin=f, capture_output=True, env=env,
                              timeout=60, check=False)
    problems = []
    if out == "first write":
        # Whole lines of the run without the fault, the first ones, from the first
        # buffer; nothing after them.
        full = INT_LINES * REPEATS
        if not (0 < len(done.stdout) <= OUTPUT_CHUNK and full.startswith(done.stdout)
                and done.stdout.endswith(b"\n")):
            problems.append(f"standard output: expected the first buffer of lines, got {len(done.stdout)} bytes "
                            f"beginning {done.stdout[:80]!r}")
    elif done.stdout != out:
        at = next((i for i, (a, b) in enumerate(zip(done.stdout, out)) if a != b), min(len(done.stdout), len(out)))
        problems.append(f"standard output: {len(done.stdout)} bytes, expected {len(out)}; first difference at "
                        f"byte {at}: {done.stdout[at:at + 40]!r} for {out[at:at + 40]!r}")
    if done.stderr != err:
        problems.append(f"standard error: expected {err!r}, got {done.stderr[:200]!r}")
    if done.returncode != status:
        problems.append(f"exit status: expected {status}, got {done.returncode}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--preload", required=True, help="the io-faults test library")
    options = parser.parse_args()
    options.preload = os.path.abspath(options.preload)
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        for case in CASES:
            problems = run_case(options, scratch, case)
            print(("FAIL " if problems else "ok   ") + f"{case[1]}: {case[0]} ({case[2]})")
            for p in problems:
                print("     " + p)
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
