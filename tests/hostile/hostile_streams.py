#!/usr/bin/env python3
"""Hostile streams: inputs and outputs that no script would choose. Each case
gives its exact status, standard error and standard output (streamed, compared
by hash where it is large), within a time limit and a bound on the program's
peak resident memory. Input is generated into a pipe as the program reads it;
nothing large touches the disk.

    hostile_streams.py --bin DIR --peak-rss PATH [--slow] [--max-rss-mb N] [CASE...]

PATH is the test helper peak-rss, which starts each program and reports its
peak resident memory.
"""

import argparse
import concurrent.futures
import hashlib
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

CHUNK = 1 << 20


def repeated(block, total):
    """Chunks of `block` repeated until `total` bytes (the last one cut short)."""
    chunk = block * max(1, CHUNK // len(block))
    sent = 0
    while sent < total:
        piece = chunk[:total - sent]
        sent += len(piece)
        yield piece


def then(*parts):
    for part in parts:
        yield from part


def signed32(value):
    value %= 2**32
    return value - 2**32 if value >= 2**31 else value


GIGABYTE = 10**9
MILLION = 10**6
TEN_MILLION_BLOCKS = 10_000_000 // 5
NON_ALPHA = b"ERROR: Unexpected non-aplha character\n"
NO_SUCH_COMMAND = b"ERROR: unknown command, terminate parsing\n"
OUTPUT_FAILED = b"ERROR: output could not be written\n"
UNEXPECTED_INPUT = b"ERROR: Unexpected input\n"
# A program that stops reading early takes at most its input buffer and what
# the pipe holds, far less than this.
EARLY_STOP = 256 * 1024


def number_lines(push, insert, pop, erase):
    return (f"QUEUE PUSH {push} RETURN VALUE 1\nQUEUE INSERT {insert} RETURN VALUE 1\nQUEUE POP VALUE {pop}\n"
            f"QUEUE ERASE {erase} RETURN VALUE 1\nQUEUE SIZE: 0\n").encode()


# Each program: five commands that leave the queue as they found it, empty, with
# the lines they give; a short script with output that never ends; and an
# argument of 1 GB (pushing one element, followed by a size command), with its
# lines.
W128 = "w" * 128
PROGRAMS = {
    "queue-int": dict(
        steady=(b"a 7\ni 9\ng\nr 7\ns\n", number_lines(7, 9, 9, 7)), endless=b"a 1 g s\n",
        huge_argument=[
            ("1 GB of one number's digits", lambda: then([b"a 1"], repeated(b"0", GIGABYTE - 3), [b" s"]),
             f"QUEUE PUSH {signed32(pow(10, GIGABYTE - 3, 2**32))} RETURN VALUE 1\nQUEUE SIZE: 1\n".encode()),
            ("1 GB of blanks before a number", lambda: then([b"a"], repeated(b" \t\n", GIGABYTE), [b"5 s"]),
             b"QUEUE PUSH 5 RETURN VALUE 1\nQUEUE SIZE: 1\n")]),
    "queue-basic": dict(
        steady=(b"a 7\ni 9\ng\nr 7\ns\n", number_lines(7, 9, 9, 7)), endless=b"a 1 g s\n",
        huge_argument=[
            ("1 GB of one number's digits", lambda: then([b"a 1"], repeated(b"0", GIGABYTE - 3), [b" s"]),
             f"QUEUE PUSH {signed32(pow(10, GIGABYTE - 3, 2**32))} RETURN VALUE 1\nQUEUE SIZE: 1\n".encode())]),
    "queue-str": dict(
        steady=(b"a w\ni z\ng\nr w\ns\n", number_lines("'w'", "'z'", "'z'", "'w'")), endless=b"a x g s\n",
        word_of_a_million=(b"a ", f"QUEUE PUSH '{W128}' RETURN VALUE 1\n".encode())),
    "queue-rec": dict(
        steady=(b"a 7 w\ni 9 z\ng\nr 7 w\ns\n", number_lines("(7, 'w')", "(9, 'z')", "(9, 'z')", "(7, 'w')")),
        endless=b"a 1 x g s\n",
        word_of_a_million=(b"a -1 ", f"QUEUE PUSH (-1, '{W128}') RETURN VALUE 1\n".encode()),
        huge_argument=[
            ("1 GB of one number's digits", lambda: then([b"a 1"], repeated(b"0", GIGABYTE - 3), [b" x s"]),
             f"QUEUE PUSH ({signed32(pow(10, GIGABYTE - 3, 2**32))}, 'x') RETURN VALUE 1\nQUEUE SIZE: 1\n".encode()),
            ("1 GB of blanks before a number", lambda: then([b"a"], repeated(b" \t\n", GIGABYTE), [b"5 x s"]),
             b"QUEUE PUSH (5, 'x') RETURN VALUE 1\nQUEUE SIZE: 1\n")]),
}


def program_cases(program, p):
    """name: program, input chunks (or a path, or "closed"), standard output ("pipe",
    a path or "closed"), status, standard error, the whole standard output as
    chunks (None when not captured), the most input the program may read, and
    whether the case is slow."""
    block, lines = p["steady"]
    cases = {
        "a directory as stdin": dict(stdin="/", status=100, stderr=UNEXPECTED_INPUT, stdout_chunks=lambda: []),
        "stdin closed": dict(stdin="closed", status=100, stderr=UNEXPECTED_INPUT, stdout_chunks=lambda: []),
        "only NUL bytes": dict(stdin=lambda: repeated(b"\0", 8 * CHUNK), status=101, stderr=NON_ALPHA,
                               stdout_chunks=lambda: [], max_read=EARLY_STOP),
        "stdout on /dev/full with a large output stops reading early": dict(
            stdin=lambda: repeated(p["endless"], GIGABYTE), stdout="/dev/full", status=104, stderr=OUTPUT_FAILED,
            max_read=CHUNK),
        "stdout closed with a large output stops reading early": dict(
            stdin=lambda: repeated(b"s ", GIGABYTE), stdout="closed", status=104, stderr=OUTPUT_FAILED,
            max_read=CHUNK),
        "1 GB of spaces without a line end": dict(
            stdin=lambda: repeated(b" ", GIGABYTE), status=0, stderr=b"", stdout_chunks=lambda: [], slow=True),
        "ten million commands": dict(
            stdin=lambda: repeated(block, TEN_MILLION_BLOCKS * len(block)), status=0, stderr=b"",
            stdout_chunks=lambda: repeated(lines, TEN_MILLION_BLOCKS * len(lines)), slow=True),
    }
    if "word_of_a_million" in p:
        # The first 128 characters make the word, the 129th is lost as its
        # terminator, and the 130th is read as a command letter.
        before, line = p["word_of_a_million"]
        cases["a word of a million characters"] = dict(
            stdin=lambda: then([before], repeated(b"w", MILLION), [b"\n"]), status=102, stderr=NO_SUCH_COMMAND,
            stdout_chunks=lambda: [line], max_read=EARLY_STOP)
    for name, chunks, out in p.get("huge_argument", []):
        cases[name] = dict(stdin=chunks, status=0, stderr=b"", stdout_chunks=lambda out=out: [out], slow=True)
    return {f"{program}: {name}": dict(case, program=program) for name, case in cases.items()}


CASES = {name: case for program, p in PROGRAMS.items() for name, case in program_cases(program, p).items()}


def digest(chunks):
    h = hashlib.sha256()
    size = 0
    for chunk in chunks:
        h.update(chunk)
        size += len(chunk)
    return h.hexdigest(), size


def run_case(name, case, options):
    """Problems of one case, as text lines, and a summary of the run."""
    stdout_to = case.get("stdout", "pipe")
    opened = []
    if stdout_to == "pipe":
        stdout_arg = subprocess.PIPE
    elif stdout_to == "closed":
        stdout_arg = subprocess.DEVNULL  # closed in the child before exec
    else:
        stdout_arg = os.open(stdout_to, os.O_WRONLY)
        opened.append(stdout_arg)
    stdin_from = case["stdin"]
    closing = [fd for fd, what in ((0, stdin_from), (1, stdout_to)) if what == "closed"]
    if callable(stdin_from):
        stdin_arg = subprocess.PIPE
    elif stdin_from == "closed":
        stdin_arg = subprocess.DEVNULL  # closed in the child before exec
    else:
        stdin_arg = os.open(stdin_from, os.O_RDONLY)
        opened.append(stdin_arg)
    started = time.monotonic()
    rss_file = tempfile.NamedTemporaryFile("r")
    process = subprocess.Popen([options.peak_rss, rss_file.name, os.path.join(options.bin, case["program"])],
                               stdin=stdin_arg, stdout=stdout_arg, stderr=subprocess.PIPE,
                               start_new_session=True,
                               preexec_fn=(lambda: [os.close(fd) for fd in closing]) if closing else None)
    for fd in opened:
        os.close(fd)

    fed = [0]

    def feed():
        # Small writes, so that the count tells how much the program took.
        fd = process.stdin.fileno()
        try:
            for chunk in case["stdin"]():
                view = memoryview(chunk)
                while view:
                    written = os.write(fd, view[:65536])
                    fed[0] += written
                    view = view[written:]
        except BrokenPipeError:
            pass  # the program stopped reading, which is its right
        process.stdin.close()

    captured = {}

    def drain(stream, key):
        h = hashlib.sha256()
        size = 0
        head = b""
        while True:
            chunk = stream.read(CHUNK)
            if not chunk:
                break
            h.update(chunk)
            size += len(chunk)
            if len(head) < 4096:
                head += chunk[:4096]
        captured[key] = (h.hexdigest(), size, head)

    threads = [threading.Thread(target=feed if callable(stdin_from) else lambda: None, daemon=True),
               threading.Thread(target=drain, args=(process.stderr, "stderr"), daemon=True)]
    if stdout_to == "pipe":
        threads.append(threading.Thread(target=drain, args=(process.stdout, "stdout"), daemon=True))
    for t in threads:
        t.start()

    try:
        process.wait(options.timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)  # the helper and the program it started
        process.wait()
    for t in threads[1:]:
        t.join()
    seconds = time.monotonic() - started
    rss_text = rss_file.read().strip()
    rss_file.close()
    rss_mb = int(rss_text) / 1024 if rss_text else float("inf")

    problems = []
    if seconds >= options.timeout:
        problems.append(f"killed after {options.timeout} s")
    if process.returncode != case["status"]:
        problems.append(f"status: expected {case['status']}, got {process.returncode}")
    if captured["stderr"][2] != case["stderr"] or captured["stderr"][1] != len(case["stderr"]):
        problems.append(f"stderr: expected {case['stderr']!r}, got {captured['stderr'][2][:200]!r}")
    if "stdout_chunks" in case:
        want_hash, want_size = digest(case["stdout_chunks"]())
        got_hash, got_size, head = captured["stdout"]
        if (want_hash, want_size) != (got_hash, got_size):
            problems.append(f"stdout: expected {want_size} bytes, got {got_size} bytes beginning {head[:200]!r}")
    if rss_mb > options.max_rss_mb:
        problems.append(f"peak resident memory {rss_mb:.1f} MB, more than {options.max_rss_mb} MB")
    if "max_read" in case and fed[0] > case["max_read"]:
        problems.append(f"read {fed[0]} bytes of input, more than {case['max_read']}")
    summary = f"{name}: status {process.returncode}, {seconds:.1f} s, peak RSS {rss_mb:.1f} MB, input taken {fed[0]} bytes"
    return problems, summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="folder of the programs")
    parser.add_argument("--peak-rss", required=True, help="the peak-rss test helper")
    parser.add_argument("--slow", action="store_true", help="run the slow cases instead of the fast ones")
    parser.add_argument("--max-rss-mb", type=float, default=16)
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("cases", nargs="*")
    options = parser.parse_args()

    names = options.cases or [n for n, c in CASES.items() if c.get("slow", False) == options.slow]
    with concurrent.futures.ThreadPoolExecutor(len(names)) as pool:
        results = list(pool.map(lambda n: (n, *run_case(n, CASES[n], options)), names))
    failed = 0
    for name, problems, summary in results:
        print(("FAIL " if problems else "ok   ") + summary)
        for p in problems:
            print("     " + p)
        failed += bool(problems)
    return 1 if failed or not names else 0


if __name__ == "__main__":
    sys.exit(main())
