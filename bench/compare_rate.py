#!/usr/bin/env python3
"""Scripts per second of tools/queue_compare.py, starting a process per run and
through the fork servers, at each count of workers, side by side.

    compare_rate.py --reference DIR --candidate DIR [--scripts N] [--jobs 1,4,15]
                    [--before COMMIT]

Each comparison runs without the cost step; its rate is the one it prints (the
scripts checked over the time spent checking them, shrinking left out). The
verdicts of all the comparisons must be the same; a run that disagrees is named.
With --before, the comparison as it was at COMMIT (taken from git, with the
report reader of that commit) runs too, in a column of its own before the others.
"""

import argparse
import json
import os
import re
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


def tool_at(commit, directory):
    """The comparison of COMMIT, laid out as in the project so that its imports
    find their modules."""
    root = os.path.join(directory, "before")
    listed = subprocess.run(["git", "-C", os.path.dirname(HERE), "ls-tree", "-r", "--name-only", commit, "--",
                             "tools", "harness/queue_harness", "tests/support/memory_reports.py"],
                            capture_output=True, text=True)
    paths = [path for path in listed.stdout.split() if path.endswith(".py")]
    if "tools/queue_compare.py" not in paths:
        sys.exit(f"compare_rate: no comparison at {commit}: {listed.stderr.strip() or 'no tools/queue_compare.py'}")
    for path in paths:
        done = subprocess.run(["git", "-C", os.path.dirname(HERE), "show", f"{commit}:{path}"], capture_output=True,
                              check=True)
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "wb") as file:
            file.write(done.stdout)
    return os.path.join(root, "tools", "queue_compare.py")


def measure_before(options, tool, jobs):
    """The rate an earlier comparison prints on its last line, which has no JSON."""
    done = subprocess.run([sys.executable, tool, "--reference", options.reference, "--candidate", options.candidate,
                           "--scripts", str(options.scripts), "--jobs", str(jobs), "--no-cost"],
                          capture_output=True, text=True, check=False)
    found = re.search(r"(\d+) scripts per second", done.stdout)
    if found is None:
        sys.exit(f"compare_rate: the comparison at {options.before} printed no rate ({done.returncode}): "
                 f"{(done.stdout + done.stderr).strip()[-300:]}")
    return float(found.group(1)), done.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reference", required=True)
    parser.add_argument("--candidate", required=True)
    parser.add_argument("--scripts", type=int, default=1000, help="scripts per program (default 1000)")
    parser.add_argument("--jobs", default="1,4,15", help="comma-separated counts of workers (default 1,4,15)")
    parser.add_argument("--before", metavar="COMMIT", help="also the comparison as it was at COMMIT")
    options = parser.parse_args()
    counts = [int(jobs) for jobs in options.jobs.split(",") if jobs.strip()]
    rates, verdicts = {}, {}
    before, before_status = {}, {}
    with tempfile.TemporaryDirectory(prefix="compare-rate-") as directory:
        tool = tool_at(options.before, directory) if options.before else None
        for jobs in counts:
            if tool:
                before[jobs], before_status[jobs] = measure_before(options, tool, jobs)
            for runner in RUNNERS:
                rates[runner, jobs], verdicts[runner, jobs] = measure(options, runner, jobs, directory)
    print(f"scripts per second, {options.scripts} scripts per program, {options.candidate} against "
          f"{options.reference}")
    label = f"at {options.before}"
    print(f"{'jobs':>6}  " + (f"{label:>12}  " if before else "") + f"{'spawn':>10}  {'fork-server':>12}  "
          f"{'speed-up':>8}")
    for jobs in counts:
        spawn, server = rates["spawn", jobs], rates["fork-server", jobs]
        base = before.get(jobs) or spawn
        print(f"{jobs:>6}  " + (f"{before[jobs]:>12.0f}  " if before else "") +
              f"{spawn:>10.0f}  {server:>12.0f}  {server / base if base else 0:>7.1f}x")
    first = verdicts["spawn", counts[0]]
    if any(status != first[0] for status in before_status.values()):
        print(f"compare_rate: the comparison at {options.before} ended with {sorted(set(before_status.values()))}, "
              f"the others with {first[0]}")
        return 1
    differing = [f"{runner} at --jobs {jobs}" for (runner, jobs), verdict in verdicts.items() if verdict != first]
    if differing:
        print(f"compare_rate: the verdicts differ from spawn at --jobs {counts[0]}: {', '.join(differing)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
