#!/usr/bin/env python3
"""Runs per second and CPU per run of one short script, for one client: through
the build's fork server (queue_harness/fork_server.py) and through a process started
for each run (the comparison's own way, queue_harness/runs.py's run), plainly
and through the allocation harness with nothing failing.

    python3 bench/fork_server_rate.py --bin build/bin [--runs N] [--program queue-int]

The CPU of a run is split into the client's (this process) and the rest (the
server or the started processes, with every child they reaped).
"""

import argparse
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "harness"))
from queue_harness import builds, fork_server, runs  # noqa: E402, after the path that finds it

SCRIPT = b"a 5 a 0x1F i 7 p g r 5 s q"
LIMIT = 4 << 20
TIMEOUT = 10


def measure(runs, one_run, finish=lambda: None):
    """Wall time, the client's CPU and the children's CPU of RUNS calls."""
    before, started = os.times(), time.monotonic()
    for _ in range(runs):
        one_run()
    finish()
    after, wall = os.times(), time.monotonic() - started
    client = after.user + after.system - before.user - before.system
    children = (after.children_user + after.children_system - before.children_user - before.children_system)
    return wall, client, children


def show(label, runs, figures):
    wall, client, children = figures
    print(f"{label:34} {runs / wall:9,.0f} runs/s   CPU per run: {1e3 * client / runs:.3f} ms client, "
          f"{1e3 * children / runs:.3f} ms server and children, {1e3 * (client + children) / runs:.3f} ms in all")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True, help="a build's bin directory")
    parser.add_argument("--runs", type=int, default=2000)
    parser.add_argument("--program", default="queue-int")
    options = parser.parse_args()
    program = os.path.join(options.bin, options.program)
    harness = builds.harness_path(options.bin)
    path = builds.server_path(options.bin)
    if path is None:
        sys.exit(f"fork_server_rate: no fork server beside {options.bin} (at ../harness/fork-server)")
    environment = runs.sanitizer_environment(False)
    print(f"{options.runs} runs of {SCRIPT.decode()!r} through {options.program}:")
    for failing in (None, 0):
        way = "plain" if failing is None else "harness, none failing"
        server = fork_server.ForkServer(path, environment)
        check = server.run(options.program, failing, SCRIPT, TIMEOUT, LIMIT)
        if check.returncode != 0:
            sys.exit(f"fork_server_rate: the run ended with {check.returncode}: {check.stderr.decode()}")
        show(f"fork server, {way}", options.runs,
             measure(options.runs, lambda: server.run(options.program, failing, SCRIPT, TIMEOUT, LIMIT),
                     server.close))
        argv = [program] if failing is None else [harness, options.program, "0"]
        show(f"process per run, {way}", options.runs,
             measure(options.runs, lambda: runs.run(argv, SCRIPT, TIMEOUT, environment, LIMIT)))


if __name__ == "__main__":
    main()
