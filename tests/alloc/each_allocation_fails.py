#!/usr/bin/env python3
"""Every allocation failing in turn: each script of a program runs once without
failure to learn how many heap allocations it makes, then once for every k from 1
to that number with the k-th allocation failing, through the test-only harness
with-failing-alloc. Every run must give exactly the output and status that a
model of the program predicts for that failure, and leave no block allocated
(the harness answers 98 otherwise).

    each_allocation_fails.py --harness PATH [PROGRAM...]
"""

import argparse
import concurrent.futures
import difflib
import os
import signal
import subprocess
import sys
import tempfile

STATUS_BLOCKS_LEFT = 98
SHOWN_PROBLEMS = 5


class Heap:
    """Counts allocations in program order; the k-th one fails (k = 0: none)."""

    def __init__(self, failing):
        self.calls = 0
        self.failing = failing

    def allocate(self):
        self.calls += 1
        return self.calls != self.failing


class Script:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def peek(self):
        return self.data[self.pos] if self.pos < len(self.data) else None

    def take(self):
        c = self.peek()
        if c is not None:
            self.pos += 1
        return c


SPACE = b" \t\n\v\f\r"


def scan_int(script):
    """The "%i" reading: None when no number stands there ("0x" with no hex digit
    included); beyond 32 bits the digits wrap."""
    while script.peek() is not None and script.peek() in SPACE:
        script.take()
    sign = 1
    if script.peek() in (ord("-"), ord("+")):
        sign = -1 if script.take() == ord("-") else 1
    digits = "0123456789abcdef"

    def value_of(c, base):
        if c is None:
            return None
        d = digits.find(chr(c).lower())
        return d if 0 <= d < base else None

    base = 10
    if script.peek() == ord("0"):
        script.take()
        base = 8
        if script.peek() in (ord("x"), ord("X")):
            script.take()
            if value_of(script.peek(), 16) is None:
                return None
            base = 16
    elif value_of(script.peek(), 10) is None:
        return None
    magnitude = 0
    while value_of(script.peek(), base) is not None:
        magnitude = magnitude * base + value_of(script.take(), base)
    bits = (sign * magnitude) % 2**32
    return bits - 2**32 if bits >= 2**31 else bits


def read_word(script):
    """A word after one whitespace separator, up to 128 bytes below 128 other than
    whitespace, its terminator consumed; None for every rejection."""
    separator = script.take()
    if separator is None or separator not in SPACE:
        return None
    word = bytearray()
    while True:
        c = script.take()
        if c is None:
            return None
        if len(word) == 128 or c in SPACE or c > 127:
            break
        word.append(c)
    # The text shows and compares up to its first NUL.
    return bytes(word).split(b"\0")[0] if word else None


NULL_POP = "QUEUE POP VALUE 'NULL'"


class IntKind:
    """queue-int: a 4-byte block per pushed or inserted value; the erase probe is
    the binding's own slot and allocates nothing."""

    queue_record = True
    empty_pop = NULL_POP

    @staticmethod
    def read(script, for_probe, heap):
        value = scan_int(script)
        if value is None:
            return "parse_failed", None
        if for_probe or heap.allocate():
            return "element", value
        return "nothing", None

    @staticmethod
    def accepts(value):
        return True

    text = str


class BasicKind(IntKind):
    """queue-basic: no queue record and no element blocks; values are passed by
    value, negative ones refused before a node is sought."""

    queue_record = False
    empty_pop = "QUEUE POP VALUE IS NEGATIVE, QUEUE SEEMS TO BE EMPTY"

    @staticmethod
    def read(script, for_probe, heap):
        value = scan_int(script)
        return ("parse_failed", None) if value is None else ("element", value)

    @staticmethod
    def accepts(value):
        return value >= 0


class WordKind(IntKind):
    """queue-str: the 129-byte block is obtained before anything is read, for the
    erase probe too; without it nothing is read."""

    @staticmethod
    def read(script, for_probe, heap):
        if not heap.allocate():
            return "nothing", None
        word = read_word(script)
        return ("nothing", None) if word is None else ("element", word)

    @staticmethod
    def text(word):
        return "'" + word.decode("latin-1") + "'"


class RecordKind(IntKind):
    """queue-rec: the word block first, then the number, separator and word, then
    the record block; a malformed number drops the command quietly."""

    @staticmethod
    def read(script, for_probe, heap):
        if not heap.allocate():
            return "nothing", None
        number = scan_int(script)
        word = read_word(script) if number is not None else None
        if word is None or not heap.allocate():
            return "nothing", None
        return "element", (number, word)

    @staticmethod
    def text(record):
        return f"({record[0]}, '{record[1].decode('latin-1')}')"


ERRORS = {
    101: "ERROR: Unexpected non-aplha character",
    102: "ERROR: unknown command, terminate parsing",
    103: "ERROR: expected int value has not been parsed",
}


def program_model(kind, data, heap):
    """One program by its element kind: the queue record first where there is one,
    then what each command's reader allocates, then a node for a push or insert
    that the queue accepts."""
    script = Script(data)
    queue = [] if not kind.queue_record or heap.allocate() else None
    lines = []

    def end(status):
        return "".join(line + "\n" for line in lines), (ERRORS[status] + "\n" if status else ""), status

    while True:
        c = script.take()
        if c is None:
            return end(0)
        if c in SPACE:
            continue
        if not (ord("a") <= c <= ord("z") or ord("A") <= c <= ord("Z")):
            return end(101)
        command = chr(c)
        if command in "air":
            outcome, element = kind.read(script, command == "r", heap)
            if outcome == "parse_failed":
                return end(103)
            if outcome == "nothing":
                continue
            if command == "r":
                found = queue is not None and element in queue
                if found:
                    queue[:] = [e for e in queue if e != element]
                lines.append(f"QUEUE ERASE {kind.text(element)} RETURN VALUE {int(found)}")
                continue
            # An absent queue, or a refused value, is turned down before a node is sought.
            stored = queue is not None and kind.accepts(element) and heap.allocate()
            if stored and command == "a":
                queue.append(element)
            elif stored:
                at = 0
                while at < len(queue) and queue[at] > element:
                    at += 1
                queue.insert(at, element)
            label = "PUSH" if command == "a" else "INSERT"
            lines.append(f"QUEUE {label} {kind.text(element)} RETURN VALUE {int(stored)}")
        elif command == "g":
            lines.append(f"QUEUE POP VALUE {kind.text(queue.pop(0))}" if queue else kind.empty_pop)
        elif command == "p":
            lines.extend(f"QUEUE PRINT ITEM[{i}] = {kind.text(e)}" for i, e in enumerate(queue or []))
        elif command == "s":
            lines.append(f"QUEUE SIZE: {len(queue or [])}")
        elif command == "c":
            lines.append("QUEUE CLEAR")
            if queue is not None:
                queue.clear()
        elif command == "q":
            lines.append("EXIT")
            return end(0)
        else:
            return end(102)


# Each program: its model and scripts that together reach every allocation site
# (queue record, element, word and record blocks, erase probes, node of a push
# and of an insert at the head, in the middle, at the tail and into an empty
# queue), the readers' rejections, and every way out.
PROGRAMS = {
    "queue-int": {
        "kind": IntKind,
        "scripts": [
            b"a 5 a 6 i 7 i 1 i 6 p g r 6 p s c a 2 s",
            b"i 3 a 4 i 9 i 0 p q a 8",
            b"a 1 a 2 i 3 c i 4 x",
            b"r 1 a 1 i 2 g a",
            b"a 7 i 8 g 5",
        ],
    },
    "queue-str": {
        "kind": WordKind,
        "scripts": [
            b"i m i c i g i a i z a b p r g r q g s c a x s",
            b"a hello\ni world\na \x80 a  s a \x01\x7f\n a w\x00v p ax s r w\x00 g g",
            b"a " + b"w" * 129 + b"\ni " + b"v" * 128 + b" p r " + b"w" * 128 + b" s a x a yy",
            b"a x a y r x r z g \xc3",
            b"i q a r Q",
            b"a x a y q a z",
        ],
    },
    "queue-rec": {
        "kind": RecordKind,
        "scripts": [
            b"i 3 m i 1 c i 2 g i 0 a i 9 z i 2 a p r 2 g r 5 q g s c a -1 x s",
            b"a 0x1F x a 010 y a 08 s a 5gs a 5  s a s a\n\t-7\tq p r 0x1f x r 1",
            b"a 1 " + b"w" * 129 + b"\nr 1 " + b"w" * 128 + b" a 2 \x01\x7f\x00z p a 3 \x80 s a 4 zz",
            b"a 1 x a 2 y ;",
            b"a 7 x i 8 y q a 9 z",
        ],
    },
    "queue-basic": {
        "kind": BasicKind,
        "scripts": [
            b"a 5 a 6 i 7 i 1 i 6 p g r 6 p s c a 2 s",
            b"a -1 i -2 a 0 i 0x10 a 017 r -1 g g g g p q a 3",
            b"i 3 a 4 i 9 i 0 p a 08",
            b"a 1 a 2 i 3 c i 4 x",
            b"r 1 a 1 i 2 g a",
        ],
    },
}


def run(harness, program, data, failing):
    with tempfile.NamedTemporaryFile("r") as count_file:
        done = subprocess.run([harness, program, str(failing), count_file.name], input=data,
                              capture_output=True, timeout=60)
        calls = int(count_file.read() or -1)
    return done.stdout.decode("latin-1"), done.stderr.decode("latin-1"), done.returncode, calls


def status_text(status):
    """A status as the shell tells it: `killed by SIGSEGV` for a signal."""
    if status >= 0:
        return str(status)
    try:
        return f"killed by {signal.Signals(-status).name}"
    except ValueError:
        return f"killed by signal {-status}"


def stdout_diff(expected, actual):
    """The model's and the run's standard output as a unified diff, indented."""
    lines = difflib.unified_diff(expected.splitlines(), actual.splitlines(), "expected (the model)", "actual",
                                 lineterm="")
    return "\n".join("    " + line for line in lines)


def check(harness, program, entry, data, failing):
    """Problems of one run, as text lines, and the allocations the program made."""
    heap = Heap(failing)
    expected = program_model(entry["kind"], data, heap)
    out, err, status, calls = run(harness, program, data, failing)
    failure = f"allocation {failing} failing" if failing else "no allocation failing"
    where = f"{program} {data!r} with {failure}"
    problems = []
    if status == STATUS_BLOCKS_LEFT:
        problems.append(f"{where}: blocks left allocated ({err.strip()})")
    if out != expected[0]:
        problems.append(f"{where}: stdout differs from the model:\n{stdout_diff(expected[0], out)}")
    for name, want, got in (("stderr", expected[1], err), ("allocations", heap.calls, calls)):
        if want != got:
            problems.append(f"{where}: {name} expected {want!r}, got {got!r}")
    if status != expected[2] and status != STATUS_BLOCKS_LEFT:
        problems.append(f"{where}: status expected {expected[2]}, got {status_text(status)}")
    return problems, calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harness", required=True)
    parser.add_argument("programs", nargs="*", default=list(PROGRAMS))
    options = parser.parse_args()

    scripts = [(program, PROGRAMS[program], data)
               for program in options.programs for data in PROGRAMS[program]["scripts"]]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        # A run without failure tells how many allocations each script makes
        # (the model must predict that number too).
        first = list(pool.map(lambda s: check(options.harness, *s, 0), scripts))
        jobs = [(*s, k) for s, (_, calls) in zip(scripts, first) for k in range(1, calls + 1)]
        results = [problems for problems, _ in first]
        results += [problems for problems, _ in pool.map(lambda job: check(options.harness, *job), jobs)]
    problems = [p for r in results for p in r]
    # One fault fails many runs alike: the first few tell it.
    for p in problems[:SHOWN_PROBLEMS]:
        print("FAIL " + p)
    if len(problems) > SHOWN_PROBLEMS:
        print(f"... and {len(problems) - SHOWN_PROBLEMS} more problems")
    print(f"{len(results) - sum(1 for r in results if r)} of {len(results)} runs as predicted")
    return 1 if problems or not jobs else 0


if __name__ == "__main__":
    sys.exit(main())
