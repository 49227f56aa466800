#!/usr/bin/env python3
"""Soak: millions of mixed commands generated into a pipe, with the program's
resident memory sampled as it runs. The script is one block of mixed commands
repeated; each block begins with a clear and keeps the queue's length around a
steady value, so from the first block on memory must stay flat. The output is
checked whole (by hash) against the model of tests/alloc/each_allocation_fails.py.

    soak.py --bin DIR [--commands N] [--length L] [--program NAME]...
"""

import argparse
import hashlib
import os
import random
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "alloc"))
import each_allocation_fails as model  # noqa: E402

BLOCK_COMMANDS = 100_000


def mixed_block(length, seed, make_element, argument, accepts=lambda element: True):
    """One block of commands that starts with a clear and holds the queue near
    `length` elements: pushes and inserts below it, pops and erases above.
    make_element(rng) draws an element, argument(element, command, rng) writes it
    after its command letter, and accepts(element) tells whether the queue takes it."""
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
        # Three in five of the other commands move the length towards `length`,
        # so it stays near there even where erases seldom find their probe.
        elif grow == (roll < 0.62):
            element = make_element(rng)
            command = "a" if rng.random() < 0.5 else "i"
            commands.append(f"{command} {argument(element, command, rng)}")
            if not accepts(element):
                continue
            if command == "a":
                queue.append(element)
            else:
                at = 0
                while at < len(queue) and queue[at] > element:
                    at += 1
                queue.insert(at, element)
        elif rng.random() < 0.8:
            commands.append("g")
            if queue:
                queue.pop(0)
        else:
            element = make_element(rng)
            commands.append(f"r {argument(element, 'r', rng)}")
            queue = [e for e in queue if e != element]
    return ("\n".join(commands) + "\n").encode()


def number_argument(value, command, rng):
    # Inserts of non-negative values in hexadecimal, so the "%i" prefixes are read too.
    return f"{value:#x}" if command == "i" and value >= 0 else str(value)


def random_word(rng):
    # Mostly short words from a few letters, so that erases find them; now and
    # then one of the greatest length.
    if rng.random() < 0.01:
        return "w" * 128
    return "".join(rng.choice("abcxyz") for _ in range(rng.randint(1, 4)))


def int_block(length, seed):
    return mixed_block(length, seed, lambda rng: rng.randrange(-50, 50), number_argument)


def basic_block(length, seed):
    # Negative values are refused and leave the length as it is.
    return mixed_block(length, seed, lambda rng: rng.randrange(-5, 50), number_argument, lambda v: v >= 0)


def word_block(length, seed):
    return mixed_block(length, seed, random_word, lambda word, command, rng: word)


def record_block(length, seed):
    return mixed_block(length, seed, lambda rng: (rng.randrange(-10, 10), random_word(rng)),
                       lambda record, command, rng: f"{number_argument(record[0], command, rng)} {record[1]}")


def program_model(kind):
    return lambda data: model.program_model(kind, data, model.Heap(0))


# Each program: the maker of its block of commands, and its model.
PROGRAMS = {
    "queue-int": (int_block, program_model(model.IntKind)),
    "queue-str": (word_block, program_model(model.WordKind)),
    "queue-rec": (record_block, program_model(model.RecordKind)),
    "queue-basic": (basic_block, program_model(model.BasicKind)),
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


def soak(program, options):
    """Runs one program's soak and prints its figures; the number of problems."""
    make_block, run_model = PROGRAMS[program]
    block = make_block(options.length, 6)
    out, err, status = run_model(block)
    assert status == 0 and not err
    blocks = max(1, options.commands // BLOCK_COMMANDS)
    want = hashlib.sha256()
    expected_block_output = out.encode("latin-1")
    for _ in range(blocks):
        want.update(expected_block_output)

    process = subprocess.Popen([os.path.join(options.bin, program)], stdin=subprocess.PIPE,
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
    print(f"{program}: {blocks * BLOCK_COMMANDS} commands in {seconds:.1f} s, status {process.returncode}, "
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
        print(f"FAIL {program}: {p}")
    return len(problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--program", action="append", choices=list(PROGRAMS),
                        help="the program to soak, repeatable (default: all four in turn)")
    parser.add_argument("--commands", type=int, default=20_000_000)
    parser.add_argument("--length", type=int, default=200)
    parser.add_argument("--tolerance-kib", type=int, default=256)
    options = parser.parse_args()
    problems = sum(soak(program, options) for program in options.program or list(PROGRAMS))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
