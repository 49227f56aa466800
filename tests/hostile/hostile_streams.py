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
# Five commands that leave the queue as they found it: empty.
STEADY_BLOCK = b"a 7\ni 9\ng\nr 7\ns\n"
STEADY_LINES = (b"QUEUE PUSH 7 RETURN VALUE 1\nQUEUE INSERT 9 RETURN VALUE 1\nQUEUE POP VALUE 9\n"
                b"QUEUE ERASE 7 RETURN VALUE 1\nQUEUE SIZE: 0\n")
TEN_MILLION_BLOCKS = 10_000_000 // 5

NON_ALPHA = b"ERROR: Unexpected non-aplha character\n"
OUTPUT_FAILED = b"ERROR: output could not be written\n"

# name: program, input chunks (or a path, or "closed"), standard output ("pipe", a path or "closed"),
# status, standard error, the whole standard output as chunks (None when not
# captured), the most input the program may read, and whether the case is slow.
CASES = {
    # The statuses of these two are also transcript cases; here they are held
    # to the memory and time bounds as well.
    "a directory as stdin": dict(
        program="queue-int", stdin="/", status=100, stderr=b"ERROR: Unexpected input\n", stdout_chunks=lambda: []),
    "stdin closed": dict(
        program="queue-int", stdin="closed", status=100, stderr=b"ERROR: Unexpected input\n",
        stdout_chunks=lambda: []),
    "only NUL bytes": dict(
        program="queue-int", stdin=lambda: repeated(b"\0", 8 * CHUNK), status=101, stderr=NON_ALPHA,
        stdout_chunks=lambda: [], max_read=CHUNK),
    "stdout on /dev/full with a large output stops reading early": dict(
        program="queue-int", stdin=lambda: repeated(b"a 1 g s\n", GIGABYTE), stdout="/dev/full",
        status=104, stderr=OUTPUT_FAILED, max_read=CHUNK),
    "stdout closed with a large output stops reading early": dict(
        program="queue-int", stdin=lambda: repeated(b"s ", GIGABYTE), stdout="closed",
        status=104, stderr=OUTPUT_FAILED, max_read=CHUNK),
    "1 GB of spaces without a line end": dict(
        program="queue-int", stdin=lambda: repeated(b" ", GIGABYTE), status=0, stderr=b"",
        stdout_chunks=lambda: [], slow=True),
    "1 GB of one number's digits": dict(
        program="queue-int", stdin=lambda: then([b"a 1"], repeated(b"0", GIGABYTE - 3), [b" s"]),
        status=0, stderr=b"",
        stdout_chunks=lambda: [f"QUEUE PUSH {signed32(pow(10, GIGABYTE - 3, 2**32))} RETURN VALUE 1\n"
                               f"QUEUE SIZE: 1\n".encode()],
        slow=True),
    "ten million commands": dict(
        program="queue-int", stdin=lambda: repeated(STEADY_BLOCK, TEN_MILLION_BLOCKS * len(STEADY_BLOCK)),
        status=0, stderr=b"",
        stdout_chunks=lambda: repeated(STEADY_LINES, TEN_MILLION_BLOCKS * len(STEADY_LINES)), slow=True),
}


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
