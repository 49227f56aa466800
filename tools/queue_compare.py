#!/usr/bin/env python3
"""Compare a queue under test with the project's own through the four drivers.

    queue_compare.py --reference DIR --candidate DIR [--programs int,str,rec,basic]
                     [--scripts N] [--seed S] [--timeout SECONDS] [--jobs J]

DIR holds the programs queue-int, queue-str, queue-rec and queue-basic (build/bin
of a default build, DIR/bin of a build with QUEUE_SOURCES or INTQ_SOURCES). For
each program, N scripts (default 1000) are generated from the seed: every command,
duplicate values, erase of queued, absent and repeated values, pops past the empty
queue, every number notation (decimal, octal, hexadecimal, signs, numbers that
wrap at 32 bits), words of 127, 128 and 129 characters, records with equal
numbers, and now and then a quit or an input error at the end. Each script runs
through both programs, and standard output, standard error and the exit status
are compared; a candidate that is killed by a signal or runs past the time limit
differs from any reference.

On the first difference the script is shrunk (commands dropped while a difference
remains, until no single command can go) and the shortest script found is printed
with both transcripts as a unified diff, the program and the seed; the exit
status is then 1. When everything agrees, one line with the counts is printed and
the exit status is 0; 2 means the command could not run (a program missing).
"""

import argparse
import concurrent.futures
import difflib
import os
import random
import shlex
import signal
import subprocess
import sys
import time

PROGRAMS = ("int", "str", "rec", "basic")
WORD_CHARACTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.,;:!?*/=+<>()[]{}~^$#@&|"
WORD_POOL = ["a", "b", "ab", "ba", "B", "zz", "Zebra", "queue", "x1", "-7", "0x1F", "q"]
NUMBER_POOL = [0, 1, 2, 3, 5, 7, 8, 10, 42, 255, 2147483647, -1, -2, -8, -42, -2147483648]
SPACES = [" ", " ", " ", "\n", "\t"]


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

class Outcome:
    """What a program gave for one script: its two streams and how it ended."""

    def __init__(self, stdout, stderr, ending, failed=False):
        self.stdout, self.stderr, self.ending, self.failed = stdout, stderr, ending, failed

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


def run(program, script, timeout):
    try:
        done = subprocess.run([program], input=script, capture_output=True, timeout=timeout, check=False)
    except subprocess.TimeoutExpired as expired:
        return Outcome(expired.stdout or b"", expired.stderr or b"", f"[timed out after {timeout:g} s]", True)
    if done.returncode < 0:
        try:
            name = signal.Signals(-done.returncode).name
        except ValueError:
            name = f"signal {-done.returncode}"
        return Outcome(done.stdout, done.stderr, f"[killed by {name}]", True)
    return Outcome(done.stdout, done.stderr, f"[exit status {done.returncode}]")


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


class Pair:
    """The reference and the candidate program of one name, with the reference's
    outcomes remembered while shrinking."""

    def __init__(self, name, reference, candidate, timeout):
        self.name, self.reference, self.candidate, self.timeout = name, reference, candidate, timeout
        self.cache = {}

    def outcomes(self, script):
        if script not in self.cache:
            self.cache[script] = run(self.reference, script, self.timeout)
        return self.cache[script], run(self.candidate, script, self.timeout)

    def differs(self, commands):
        expected, got = self.outcomes(b"".join(text for _, _, text in commands))
        return not expected.same(got)


def shrink(pair, kind, commands):
    """Drop commands while a difference remains, then write what is left plainly
    with small values where the difference stays, and drop again."""
    commands = drop_commands(pair, commands)
    for simpler in (plain(kind, commands), plain(kind, commands, *small_values(kind, commands))):
        if pair.differs(simpler):
            commands = simpler
    return drop_commands(pair, commands)


def drop_commands(pair, commands):
    """Halves, quarters and so on first, then single commands, until none can go
    (nor any two together)."""
    chunks = 2
    while len(commands) >= 2:
        size = -(-len(commands) // chunks)
        for start in range(0, len(commands), size):
            smaller = commands[:start] + commands[start + size:]
            if smaller and pair.differs(smaller):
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
            if smaller and pair.differs(smaller):
                commands = smaller
                changed = True
                break
        # Two commands that only go together, as a pop and the push it undoes;
        # tried on short scripts only, for the pairs grow with the square.
        for first in range(len(commands) if not changed and len(commands) <= 16 else 0):
            for second in range(first + 1, len(commands)):
                smaller = commands[:first] + commands[first + 1:second] + commands[second + 1:]
                if smaller and pair.differs(smaller):
                    commands = smaller
                    changed = True
                    break
            if changed:
                break
    return commands


# --- the command ----------------------------------------------------------------

def report(pair, index, seed, original, commands, options):
    script = b"".join(text for _, _, text in commands)
    expected, got = pair.outcomes(script)
    headline = f"{pair.name}: the candidate differs from the reference on script {index} of seed {seed}"
    if got.failed:
        headline += f", the candidate {got.ending.strip('[]')}"
    print(headline)
    print(f"shortest script found: {len(commands)} command{'s' * (len(commands) != 1)}"
          f" (shrunk from {len(original)}):")
    print()
    print(f"    {shell_printf(script)} | {shlex.quote(pair.candidate)}")
    print()
    for line in difflib.unified_diff(expected.transcript(), got.transcript(), f"reference {pair.reference}",
                                     f"candidate {pair.candidate}", lineterm=""):
        print(line)
    print()
    print(f"rerun: python3 {shlex.quote(sys.argv[0])} --reference {shlex.quote(options.reference)} --candidate "
          f"{shlex.quote(options.candidate)} --programs {pair.name.removeprefix('queue-')} --scripts {index + 1} "
          f"--seed {seed}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reference", required=True, help="directory of the reference programs")
    parser.add_argument("--candidate", required=True, help="directory of the programs under test")
    parser.add_argument("--programs", default=",".join(PROGRAMS), help="comma-separated, of int,str,rec,basic")
    parser.add_argument("--scripts", type=int, default=1000, help="scripts per program (default 1000)")
    parser.add_argument("--seed", default="1", help="seed of the generated scripts (default 1)")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds a run may take (default 10)")
    parser.add_argument("--jobs", type=int, default=4, help="scripts run at the same time (default 4)")
    options = parser.parse_args()

    names = [name.strip() for name in options.programs.split(",") if name.strip()]
    pairs = []
    for name in names:
        if name not in PROGRAMS:
            parser.error(f"no program {name!r}; the programs are {','.join(PROGRAMS)}")
        paths = [os.path.join(options.reference, "queue-" + name), os.path.join(options.candidate, "queue-" + name)]
        for path in paths:
            if not os.access(path, os.X_OK):
                print(f"queue_compare: no program {path}", file=sys.stderr)
                return 2
        pairs.append(Pair("queue-" + name, *paths, options.timeout))

    progress = sys.stdout.isatty()
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(options.jobs, 1)) as pool:
        for pair in pairs:
            kind = Kind(pair.name.removeprefix("queue-"))

            def check(index, pair=pair, kind=kind):
                commands = generate(kind, options.seed, index)
                return index, commands, pair.differs(commands)

            for index, commands, differs in pool.map(check, range(options.scripts)):
                if progress and index % 50 == 0:
                    print(f"\r{pair.name}: {index}/{options.scripts} scripts", end="", flush=True)
                if differs:
                    if progress:
                        print("\r\033[K", end="")
                    pool.shutdown(wait=False, cancel_futures=True)
                    report(pair, index, options.seed, commands, shrink(pair, kind, commands), options)
                    return 1
            pair.cache.clear()
    if progress:
        print("\r\033[K", end="")
    elapsed = time.monotonic() - started
    total = options.scripts * len(pairs)
    print(f"queue_compare: all {total} scripts agree ({options.scripts} per program on "
          f"{', '.join(p.name for p in pairs)}; seed {options.seed}; {total / elapsed:.0f} scripts per second)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
