#!/usr/bin/env python3
"""Scripts per second of tools/queue_compare.py, starting a process per run and
through the fork servers, at each count of workers, side by side.

    compare_rate.py --reference DIR --candidate DIR [--scripts N] [--jobs 1,4,15]

Each comparison runs without the cost step; its rate is the one it prints (the
scripts checked over the time spent checking them, shrinking left out). The
verdicts of all the comparisons must be the same; a run that disagrees is named.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(os.path.dirname(HERE), "tools", "queue_compare.py")
RUNNERS = ("spawn", "fork-server")


def measure(options, runner, jobs, directory):
    report = os.path.join(directory, f"{runner}-{jobs}.json")
    done = subprocess.run([sys.executable, TOOL, "--reference", options.reference, "--candidate", options.candidate,
                           "--scripts", str(options.scripts), "--jobs", str(jobs), "--runner", runner, "--no-cost",
                           "--json", report], capture_output=True, text=True, check=False)
    if not os.path.exists(report):
        sys.exit(f"compare_rate: the comparison gave no report ({done.returncode}): {done.stderr.strip()}")
    with open(report) as file:
        result = json.load(file)
    if result["runner"] != runner:
        sys.exit(f"compare_rate: asked for {runner}, the comparison ran {result['runner']}: {result['notes']}")
    verdict = (result["status"], sorted((name, d["class"], d["script"]) for name, program in result["programs"].items()
                                        for d in program["differences"]))
    return result["scripts_per_second"], verdict


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reference", required=True)
    parser.add_argument("--candidate", required=True)
    parser.add_argument("--scripts", type=int, default=1000, help="scripts per program (default 1000)")
    parser.add_argument("--jobs", default="1,4,15", help="comma-separated counts of workers (default 1,4,15)")
    options = parser.parse_args()
    counts = [int(jobs) for jobs in options.jobs.split(",") if jobs.strip()]
    rates, verdicts = {}, {}
    with tempfile.TemporaryDirectory(prefix="compare-rate-") as directory:
        for jobs in counts:
            for runner in RUNNERS:
                rates[runner, jobs], verdicts[runner, jobs] = measure(options, runner, jobs, directory)
    print(f"scripts per second, {options.scripts} scripts per program, {options.candidate} against "
          f"{options.reference}")
    print(f"{'jobs':>6}  {'spawn':>10}  {'fork-server':>12}  {'speed-up':>8}")
    for jobs in counts:
        spawn, server = rates["spawn", jobs], rates["fork-server", jobs]
        print(f"{jobs:>6}  {spawn:>10.0f}  {server:>12.0f}  {server / spawn if spawn else 0:>7.1f}x")
    first = verdicts["spawn", counts[0]]
    differing = [f"{runner} at --jobs {jobs}" for (runner, jobs), verdict in verdicts.items() if verdict != first]
    if differing:
        print(f"compare_rate: the verdicts differ from spawn at --jobs {counts[0]}: {', '.join(differing)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
