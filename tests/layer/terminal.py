#!/usr/bin/env python3
"""The programs on a terminal: each result line reaches the screen at its line
end, while the program waits for the next command; and the end of input typed
as Ctrl-D ends the run at the first end-of-file, even when it comes inside an
argument, without waiting for more. Runs each program on a pseudo-terminal.

    terminal.py --bin DIR
"""

import argparse
import os
import pty
import select
import subprocess
import sys
import termios
import time

CTRL_D = b"\x04"
WAIT = 10  # seconds for a line that a working program writes at once

# Per program: two commands typed one after the other with the line each gives.
DIALOGUES = {
    "queue-int": [(b"a 5\n", b"QUEUE PUSH 5 RETURN VALUE 1\n"), (b"s\n", b"QUEUE SIZE: 1\n")],
    "queue-str": [(b"a hello\n", b"QUEUE PUSH 'hello' RETURN VALUE 1\n"), (b"p\n", b"QUEUE PRINT ITEM[0] = 'hello'\n")],
    "queue-rec": [(b"a 1 x\n", b"QUEUE PUSH (1, 'x') RETURN VALUE 1\n"), (b"g\n", b"QUEUE POP VALUE (1, 'x')\n")],
    "queue-basic": [(b"i 5\n", b"QUEUE INSERT 5 RETURN VALUE 1\n"), (b"g\n", b"QUEUE POP VALUE 5\n")],
}

# Input typed without a line end, then one end-of-file: the first Ctrl-D hands over
# the bytes typed so far, the second is the end of input, met inside the argument.
# The output the run gives before it ends with status 0.
ENDS_INSIDE_AN_ARGUMENT = [
    ("queue-int", b"a 5", b"QUEUE PUSH 5 RETURN VALUE 1\n"),
    ("queue-basic", b"a 12", b"QUEUE PUSH 12 RETURN VALUE 1\n"),
    ("queue-str", b"a x a hello", b"QUEUE PUSH 'x' RETURN VALUE 1\n"),
    ("queue-str", b"a", b""),
    ("queue-rec", b"a 5 x a 7 seven", b"QUEUE PUSH (5, 'x') RETURN VALUE 1\n"),
    ("queue-rec", b"a 7", b""),
]


class Terminal:
    """A program with standard input and output on a pseudo-terminal that neither
    echoes what is typed nor turns line feeds into CR LF."""

    def __init__(self, program):
        self.master, slave = pty.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST
        attributes[3] &= ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        self.process = subprocess.Popen([program], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                        start_new_session=True)
        os.close(slave)
        self.screen = b""

    def type(self, data):
        os.write(self.master, data)

    def read_until(self, wanted, seconds):
        """The screen's bytes once they hold `wanted`, or what came within the time
        (all of it, when nothing is wanted)."""
        deadline = time.monotonic() + seconds
        while wanted is None or wanted not in self.screen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                break
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # the program has closed the terminal
                break
            if not chunk:
                break
            self.screen += chunk
        return self.screen

    def wait(self, seconds):
        """The exit status, or None when the program is still running."""
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.read_until(None, 0.2)  # what is left on the screen
        os.close(self.master)
        return self.process.stderr.read()


def dialogue(bin_dir, program, turns):
    problems = []
    terminal = Terminal(os.path.join(bin_dir, program))
    shown = b""
    for typed, line in turns:
        terminal.type(typed)
        screen = terminal.read_until(shown + line, WAIT)
        if screen != shown + line:
            problems.append(f"after typing {typed!r}: expected {line!r} on the screen, got {screen[len(shown):]!r}")
            break
        if terminal.process.poll() is not None:
            problems.append(f"ended after typing {typed!r}")
            break
        shown = screen
    terminal.type(CTRL_D)
    status = terminal.wait(WAIT)
    if status != 0:
        problems.append(f"Ctrl-D on an empty line: expected exit status 0, got {status}")
    terminal.close()
    return problems


def end_inside_argument(bin_dir, program, typed, out):
    problems = []
    terminal = Terminal(os.path.join(bin_dir, program))
    terminal.type(typed + CTRL_D + CTRL_D)
    status = terminal.wait(WAIT)
    if status is None:
        problems.append("still waiting for input after the end of input")
    elif status != 0:
        problems.append(f"exit status {status}, expected 0")
    screen = terminal.read_until(out, 1)
    err = terminal.close()
    if screen != out:
        problems.append(f"screen: expected {out!r}, got {screen!r}")
    if err:
        problems.append(f"standard error: {err!r}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    options = parser.parse_args()
    results = [(f"{program}: each line shows before the next command is typed",
                dialogue(options.bin, program, turns)) for program, turns in DIALOGUES.items()]
    results += [(f"{program}: {typed!r} then the end of input", end_inside_argument(options.bin, program, typed, out))
                for program, typed, out in ENDS_INSIDE_AN_ARGUMENT]
    for name, problems in results:
        print(("FAIL " if problems else "ok   ") + name)
        for p in problems:
            print("     " + p)
    return 1 if any(problems for _, problems in results) else 0


if __name__ == "__main__":
    sys.exit(main())
