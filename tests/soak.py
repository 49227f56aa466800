#!/usr/bin/env python3
"""Soak: millions of mixed commands generated into a pipe, with the program's
resident memory sampled as it runs. The script is one block of mixed commands
repeated; each block begins with a clear and keeps the queue's length around a
steady value, so from the first block on memory must stay flat. The output is
checked whole (by hash) against the model of tests/alloc/each_allocation_fails.py.

    soak.py --bin DIR [--commands N] [--length L] [--program queue-int]
"""

import argparse
import hashlib
import importlib.util
import os
import random
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location("model", os.path.join(HERE, "alloc", "each_allocation_fails.py"))
model = importlib.util.module_from_spec(found)
found.loader.exec_module(model)

BLOCK_COMMANDS = 100_000


def int_block(length, seed):
    """One block of commands for queue-int that starts with a clear and holds the
    queue near `length` elements: pushes and inserts below it, pops and erases above."""
    rng = random.Random(seed)
    queue = []
    commands = ["c"]
    while len(commands) < BLOCK_COMMANDS:
        grow = len(queue) < length
        roll = rng.random()
        if roll < 0.02:
            commands.append("s")
        elif roll < 0.0201:
            commands.append("p")
        elif grow == (roll < 0.51):
            value = rng.randrange(-50, 50)
            if rng.random() < 0.5:
                commands.append(f"a {value}")
                queue.append(value)
            else:
                commands.append(f"i {value:#x}" if value >= 0 else f"i {value}")
                at = 0
                while at < len(queue) and queue[at] > value:
                    at += 1
                queue.insert(at, value)
        elif rng.random() < 0.8:
            commands.append("g")
            if queue:
                queue.pop(0)
        else:
            value = rng.randrange(-50, 50)
            commands.append(f"r {value}")
            queue = [v for v in queue if v != value]
    return ("\n".join(commands) + "\n").encode()


# Each program: the maker of its block of commands, and its model.
PROGRAMS = {
    "queue-int": (int_block, lambda data: model.program_model(model.IntKind, data, model.Heap(0))),
}


def rss_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--program", default="queue-int", choices=list(PROGRAMS))
    parser.add_argument("--commands", type=int, default=20_000_000)
    parser.add_argument("--length", type=int, default=200)
    parser.add_argument("--tolerance-kib", type=int, default=256)
    options = parser.parse_args()

    make_block, run_model = PROGRAMS[options.program]
    block = make_block(options.length, 6)
    out, err, status = run_model(block)
    assert status == 0 and not err
    blocks = max(1, options.commands // BLOCK_COMMANDS)
    want = hashlib.sha256()
    expected_block_output = out.encode("latin-1")
    for _ in range(blocks):
        want.update(expected_block_output)

    process = subprocess.Popen([os.path.join(options.bin, options.program)], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fed = [0]

    def feed():
        try:
            for _ in range(blocks):
                process.stdin.write(block)
                fed[0] += 1
        except BrokenPipeError:
            pass
        process.stdin.close()

    got = hashlib.sha256()
    got_size = [0]

    def drain():
        while chunk := process.stdout.read(1 << 20):
            got.update(chunk)
            got_size[0] += len(chunk)

    threads = [threading.Thread(target=feed), threading.Thread(target=drain)]
    for t in threads:
        t.start()
    started = time.monotonic()
    samples = []  # (blocks fed, resident KiB)
    peak = 0
    while process.poll() is None:
        rss = rss_kib(process.pid, "VmRSS")
        hwm = rss_kib(process.pid, "VmHWM")
        if rss is not None:
            samples.append((fed[0], rss))
            peak = max(peak, hwm or rss)
        time.sleep(0.05)
    for t in threads:
        t.join()
    seconds = time.monotonic() - started
    error = process.stderr.read()

    # Flat: after the first block, no sample stands above the first one taken then.
    steady = [rss for done, rss in samples if done >= 2]
    growth = max(steady) - steady[0] if steady else 0
    print(f"{options.program}: {blocks * BLOCK_COMMANDS} commands in {seconds:.1f} s, status {process.returncode}, "
          f"output {got_size[0]} bytes, peak RSS {peak} KiB, "
          f"steady RSS {min(steady, default=0)}..{max(steady, default=0)} KiB over {len(steady)} samples")
    problems = []
    if process.returncode != 0 or error:
        problems.append(f"status {process.returncode}, stderr {error[:200]!r}")
    if got.hexdigest() != want.hexdigest() or got_size[0] != blocks * len(expected_block_output):
        problems.append("output differs from the model")
    if len(steady) < 3:
        problems.append("too few memory samples once steady")
    if growth > options.tolerance_kib:
        problems.append(f"resident memory grew by {growth} KiB once the queue's length was steady")
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
