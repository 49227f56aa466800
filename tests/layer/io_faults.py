#!/usr/bin/env python3
"""Reads and writes that misbehave, made so by a preloaded test library
(tests/support/io_faults.cpp): writes cut short must still deliver every byte in
order; a read or write that fails with any error but EINTR ends the run with its
status (100 or 104) and is not made again, while one that fails with EINTR is
made again and the run goes on as if nothing had happened; a write that takes
nothing ends the run with status 104. Output to a pipe or a file leaves in
chunks of 64 KiB, counted by the library (with --line-output, as a build with a
queue under test writes it: one write per line); and a program whose output pipe has
no reader is ended by SIGPIPE, as a program on the C streams is.

    io_faults.py --bin DIR --preload LIBRARY [--line-output]
"""

import argparse
import os
import signal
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

    # A device that takes nothing, and would be asked forever if 0 were retried.
    ("a write that takes nothing ends the run", "queue-str", "write-takes-nothing=1",
     STR_BLOCK * 10, b"", OUTPUT_FAILED, 104),
    ("a later write that takes nothing", "queue-int", "write-takes-nothing=2",
     INT_BLOCK * REPEATS, "first write", OUTPUT_FAILED, 104),
]
# Errors that a retry might seem to cure are errors all the same.
for error in ("EPERM", "ENOENT", "ESRCH"):
    CASES += [
        (f"a read that fails with {error} ends the run", "queue-basic", f"read-fails=2:{error}",
         SIZE_BLOCK * REPEATS * 5, SIZE_LINE * (READ_SIZE // len(SIZE_BLOCK)), UNEXPECTED_INPUT, 100),
        (f"a write that fails with {error} ends the run", "queue-int", f"write-fails=2:{error}",
         INT_BLOCK * REPEATS, "first write", OUTPUT_FAILED, 104),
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
        # The first chunk of the run without the fault (its first line, where every
        # line leaves at its end); nothing after it.
        lines = INT_LINES * REPEATS
        first = lines[:lines.index(b"\n") + 1] if options.line_output else lines[:OUTPUT_CHUNK]
        if done.stdout != first:
            problems.append(f"standard output: expected the first chunk of lines, got {len(done.stdout)} bytes "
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


def chunked_writes(options, scratch):
    """Output to a file and to a pipe: every write but the last takes 64 KiB."""
    problems = []
    script = INT_BLOCK * REPEATS
    expected = INT_LINES * REPEATS
    for target in ("file", "pipe"):
        log = os.path.join(scratch, f"writes-{target}")
        env = dict(os.environ, LD_PRELOAD=options.preload, IO_WRITE_LOG=log)
        command = [os.path.join(options.bin, "queue-int")]
        if target == "file":
            with open(os.path.join(scratch, "output"), "w+b") as output:
                subprocess.run(command, input=script, stdout=output, env=env, timeout=60, check=True)
                output.seek(0)
                written = output.read()
        else:
            written = subprocess.run(command, input=script, capture_output=True, env=env, timeout=60,
                                     check=True).stdout
        with open(log) as f:
            sizes = [int(line) for line in f]
        chunks = -(-len(expected) // OUTPUT_CHUNK)
        if written != expected:
            problems.append(f"{target}: {len(written)} bytes written, expected {len(expected)}")
        if options.line_output:
            line_sizes = [len(line) + 1 for line in expected.split(b"\n")[:-1]]
            if sizes != line_sizes:
                problems.append(f"{target}: {len(sizes)} writes ({sizes[:4]}...), expected one per line "
                                f"({line_sizes[:4]}...)")
        elif len(sizes) != chunks or any(size != OUTPUT_CHUNK for size in sizes[:-1]):
            problems.append(f"{target}: writes of {sizes}, expected {chunks - 1} of {OUTPUT_CHUNK} and the rest")
    return problems


def closed_pipe(options):
    """Output to a pipe whose reader is gone: SIGPIPE ends the program."""
    problems = []
    for program in ("queue-int", "queue-basic"):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            done = subprocess.run([os.path.join(options.bin, program)], input=INT_BLOCK * 10, stdout=writer,
                                  stderr=subprocess.PIPE, timeout=60, check=False)
        finally:
            os.close(writer)
        if done.returncode != -signal.SIGPIPE or done.stderr:
            problems.append(f"{program}: ended with {done.returncode} and {done.stderr!r}, "
                            f"expected SIGPIPE ({-signal.SIGPIPE}) and nothing on standard error")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--preload", required=True, help="the io-faults test library")
    parser.add_argument("--line-output", action="store_true",
                        help="the programs write every line at its end (a build with a queue under test)")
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
        for name, problems in [("output to a file or a pipe leaves " + ("at every line end" if options.line_output else "in 64 KiB chunks"),
                                chunked_writes(options, scratch)),
                               ("a closed pipe ends the run by SIGPIPE", closed_pipe(options))]:
            print(("FAIL " if problems else "ok   ") + name)
            for p in problems:
                print("     " + p)
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
