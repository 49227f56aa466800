#!/usr/bin/env python3
"""Checks every example under examples/PROGRAM/: NAME.in is fed to PROGRAM, and
what it gives must be NAME.expected exactly: standard output as it stands, then
one "[stderr] " line per line of standard error, then "[exit status] N".
The first example that differs is shown as it runs; later ones are named, each
with its memory fault in plain words where the run reported one."""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "harness"))
from queue_harness import reports as memory_reports  # noqa: E402


def transcript(out, err, status):
    text = out.decode("latin-1")
    for line in err.decode("latin-1").splitlines():
        text += f"[stderr] {line}\n"
    return text + f"[exit status] {status}\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--wrapper", default="")
    options = parser.parse_args()

    failed = checked = 0
    for program in sorted(os.listdir(options.examples)):
        folder = os.path.join(options.examples, program)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".in"):
                continue
            script = os.path.join(folder, name)
            expected_path = script[:-3] + ".expected"
            with open(script, "rb") as f:
                stdin = f.read()
            with open(expected_path, encoding="latin-1", newline="") as f:
                expected = f.read()
            command = options.wrapper.split() + [os.path.join(options.bin, program)]
            run = subprocess.run(command, input=stdin, capture_output=True, timeout=60)
            actual = transcript(run.stdout, run.stderr, run.returncode)
            checked += 1
            if actual != expected:
                failed += 1
                cause = memory_reports.memory_cause(run.stderr)
                print(f"FAIL {script}: its transcript differs from {expected_path}"
                      + (f" ({cause[0]}: {cause[1]})" if cause else "") + ("; it gives:" if failed == 1 else ""))
                if failed == 1:
                    sys.stdout.write(actual)
    print(f"{checked - failed} of {checked} examples match their transcripts")
    return 1 if failed or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
