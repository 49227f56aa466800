#!/usr/bin/env python3
"""Runs every benchmark workload, made small, through the programs of several
builds (other machines under user-mode emulation, another standard library) and
fails unless each gives the reference build's standard output, standard error
and exit status byte for byte.

    compare_outputs.py --generator GEN --reference DIR [--scale S] NAME=DIR[=WRAPPER] ...

GEN is a native queue-bench-workload (configure with -DQUEUE_BENCH=ON); DIR
holds the four programs; WRAPPER is the command that runs them, for instance
"qemu-s390x -L /usr/s390x-linux-gnu".
"""

import argparse
import concurrent.futures
import hashlib
import os
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def bench_programs():
    """The programs and their workloads, as the benchmark runner names them."""
    sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
    import run as bench_run

    return bench_run.PROGRAMS


def run(command, script):
    with open(script, "rb") as stdin:
        done = subprocess.run(command, stdin=stdin, capture_output=True, timeout=300, check=False)
    return done.stdout, done.stderr, done.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--generator", required=True)
    parser.add_argument("--reference", required=True, help="folder of the reference build's programs")
    parser.add_argument("--scale", type=float, default=0.01)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("builds", nargs="+", metavar="NAME=DIR[=WRAPPER]")
    options = parser.parse_args()
    builds = []
    for text in options.builds:
        name, _, rest = text.partition("=")
        folder, _, wrapper = rest.partition("=")
        if not name or not folder:
            parser.error(f"{text}: expected NAME=DIR[=WRAPPER]")
        builds.append((name, folder, shlex.split(wrapper)))

    started = time.monotonic()
    with tempfile.TemporaryDirectory() as scratch:
        runs = []
        for program, kind, workloads in bench_programs():
            for workload in workloads:
                script = os.path.join(scratch, f"{workload}-{kind}.txt")
                with open(script, "wb") as out:
                    subprocess.run([options.generator, "generate", workload, kind, f"{options.scale:g}"],
                                   stdout=out, stderr=subprocess.DEVNULL, check=True)
                runs.append((program, workload, script))

        def outcome(job):
            (program, workload, script), (name, folder, wrapper) = job
            return run(wrapper + [os.path.join(folder, program)], script)

        jobs = [(r, b) for r in runs for b in [("reference", options.reference, [])] + builds]
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            results = dict(zip([(r[0], r[1], b[0]) for r, b in jobs], pool.map(outcome, jobs)))

    failed = 0
    for program, workload, _ in runs:
        out, err, status = results[(program, workload, "reference")]
        digest = hashlib.sha256(out).hexdigest()[:16]
        differing = [name for name, _, _ in builds if results[(program, workload, name)] != (out, err, status)]
        if status != 0 or err:
            differing.insert(0, "reference (status or standard error)")
        print(f"{'FAIL' if differing else 'ok  '} {program} {workload}: {len(out)} bytes, sha256 {digest}, "
              f"status {status}" + (f"; differs: {', '.join(differing)}" if differing else ""))
        failed += bool(differing)
    names = ", ".join(name for name, _, _ in builds)
    print(f"{len(runs) - failed} of {len(runs)} workloads the same on the reference and {names}, "
          f"scale {options.scale:g}, {time.monotonic() - started:.1f} s")
    return 1 if failed or not runs else 0


if __name__ == "__main__":
    sys.exit(main())
