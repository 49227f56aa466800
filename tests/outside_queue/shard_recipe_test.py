#!/usr/bin/env python3
"""The GNU parallel recipe of docs/grading-at-scale.md run here: a few
submissions of make_submissions.py (a sound one, faulty ones, one that does not
link, one with the value queue alone) graded by tools/grade_parallel.sh over 3
shards started at once from an empty build cache, and merged. The merged
report must give every verdict grade_check.py expects and the same verdicts, cell
by cell, as a grading of the same folder on one machine; the shards must have
built the kit and the reference once between them, the others waiting and
reusing them. Then the recipe over ssh, to two logins that a stand-in for ssh
takes to this machine, each in a home folder of its own whose cache is the one
built: the reports come back and merge to the same verdicts.

    shard_recipe_test.py [--jobs J] [--keep DIR]

It needs GNU parallel and rsync (Debian's parallel and rsync).

Exits 1 on any difference, and prints what differs."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
HERE = ROOT / "tests" / "outside_queue"
sys.path.insert(0, str(ROOT / "harness"))
from queue_harness import grade_report  # noqa: E402, the report's own reading of a row

PICKED = ("does-not-link", "insert_stops_late", "intq-only", "pop_reads_freed_node", "sound")
SHARDS = 3
GRADER_OPTIONS = ["--scripts", "200"]


def verdicts(path):
    """{submission: its spanning line, or {column: (pass/fail/not run, the programs
    that failed it, or the unit tests' text)}}, as the report's own rows read it."""
    report = json.loads(Path(path).read_text())
    found = {}
    for row in grade_report.rows(report):
        if row.span is not None:
            found[row.name] = row.span
            continue
        found[row.name] = {column: (cell.kind, cell.text if column == grade_report.UNIT else
                                    sorted({program for program, _ in cell.differences}))
                           for column, cell in row.cells.items()}
    return found


def built_once(log_path):
    """What is wrong with a build log of the cache that every grading appended
    to: one configuration, and nothing compiled after the first build."""
    text = log_path.read_text()
    configured = re.findall(r"^\$ cmake -S ", text, re.M)
    builds = re.split(r"^\$ cmake --build .*$", text, flags=re.M)[1:]
    wrong = []
    if len(configured) != 1:
        wrong.append(f"configured {len(configured)} times")
    if len(builds) != SHARDS + 1:
        wrong.append(f"{len(builds)} builds logged, not one for each of {SHARDS} shards and the one-machine grading")
    again = [index for index, output in enumerate(builds) if index and re.search(r"Building|Linking", output)]
    if again:
        wrong.append(f"compiled again by the build logged {again[0] + 1}th")
    return [f"{log_path.name}: {what}" for what in wrong]


# Runs the command given to a login on this machine, in a home folder of the
# login's own, with the HOME and SHELL that sshd gives a login (GNU parallel's
# worker runs the command with the SHELL it finds there, and does nothing without
# one); GNU parallel and the rsync it brings reports back with go through it.
STAND_IN_SSH = """#!/bin/bash
while [ $# -gt 0 ]; do
  case $1 in
    -o|-p|-l|-i|-F) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
home=$HOMES/$1
shift
[ "${1:-}" = -- ] && shift
mkdir -p "$home" && cd "$home" && exec env HOME="$home" SHELL=/bin/bash bash -c "$*"
"""


def run(command, **keywords):
    started = time.monotonic()
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, **keywords)
    return done, time.monotonic() - started


def over_ssh(folder, submissions, cache, together, jobs):
    """What is wrong with the recipe over ssh: its status, or its merged verdicts
    against those of one machine (TOGETHER)."""
    ssh, homes = folder / "ssh", folder / "homes"
    ssh.write_text(STAND_IN_SSH)
    ssh.chmod(0o755)
    for login in ("alpha", "beta"):
        (homes / login / "queue-grade-shards").mkdir(parents=True)
        (homes / login / "queue-grade-shards" / "cache").symlink_to(cache)
    out = folder / "out-ssh"
    done, seconds = run([str(ROOT / "tools" / "grade_parallel.sh"), str(submissions), str(out), "--shards",
                         str(SHARDS), "--sshlogin", "alpha", "--sshlogin", "beta", "--", *GRADER_OPTIONS,
                         # Both logins are this machine: each takes half of the jobs.
                         "--jobs", str(max(1, jobs // 2))],
                        env=dict(os.environ, PARALLEL_SSH=str(ssh), HOMES=str(homes)))
    if done.returncode != 1:
        return [f"grade_parallel.sh over ssh exited {done.returncode}, not 1:\n{done.stdout[-3000:]}"
                f"{done.stderr[-3000:]}"]
    hosts = {line.split("\t")[1] for line in (out / "parallel.log").read_text().splitlines()[1:]}
    wrong = [] if hosts == {"alpha", "beta"} else [f"over ssh the shards ran on {sorted(hosts)}"]
    apart = verdicts(out / "merged" / "report.json")
    wrong += [f"{name} over ssh: merged {apart.get(name)}, on one machine {together.get(name)}"
              for name in sorted(set(apart) | set(together)) if apart.get(name) != together.get(name)]
    if not wrong:
        print(f"shard_recipe_test: over ssh the reports came back and merge to the same verdicts ({seconds:.0f} s)")
    return wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=6, help="processes for the shards together (default 6)")
    parser.add_argument("--keep", type=Path, help="grade in DIR (emptied first) and leave it there")
    options = parser.parse_args()
    missing = [program for program in ("parallel", "rsync") if shutil.which(program) is None]
    if missing:
        print(f"shard_recipe_test: {' and '.join(missing)} not found (Debian: apt-get install parallel rsync)",
              file=sys.stderr)
        return 1
    folder = options.keep or Path(tempfile.mkdtemp(prefix="shard_recipe_test."))
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    try:
        made = folder / "made"
        subprocess.run([sys.executable, str(HERE / "make_submissions.py"), str(made)], check=True,
                       stdout=subprocess.DEVNULL)
        submissions = folder / "submissions"
        for name in PICKED:
            shutil.copytree(made / name, submissions / name)
        expected_all = json.loads((made / "expected.json").read_text())
        expected = folder / "expected.json"
        expected.write_text(json.dumps({name: expected_all[name] for name in PICKED}))
        out = folder / "out"

        sharded, sharded_seconds = run([str(ROOT / "tools" / "grade_parallel.sh"), str(submissions), str(out),
                                        "--shards", str(SHARDS), "--jobs", str(options.jobs), "--",
                                        *GRADER_OPTIONS])
        one, one_seconds = run([sys.executable, str(ROOT / "tools" / "queue_grade.py"), str(submissions),
                                "--work", str(folder / "one"), "--build-cache", str(out / "cache"),
                                "--jobs", str(options.jobs), *GRADER_OPTIONS])
        wrong = []
        # Some submissions fail: both say so with status 1.
        for what, done in (("grade_parallel.sh", sharded), ("the one-machine grading", one)):
            if done.returncode != 1:
                wrong.append(f"{what} exited {done.returncode}, not 1:\n{done.stdout[-3000:]}{done.stderr[-3000:]}")
        merged, whole = out / "merged" / "report.json", folder / "one" / "report" / "report.json"
        if not wrong:
            check = subprocess.run([sys.executable, str(HERE / "grade_check.py"), "--expected", str(expected),
                                    str(merged)], capture_output=True, text=True)
            print(check.stdout, end="")
            if check.returncode != 0:
                wrong.append(f"grade_check.py on the merged report exited {check.returncode}: {check.stderr}")
            apart, together = verdicts(merged), verdicts(whole)
            for name in sorted(set(apart) | set(together)):
                if apart.get(name) != together.get(name):
                    wrong.append(f"{name}: merged {apart.get(name)}, on one machine {together.get(name)}")
            shards = [json.loads((out / f"shard-{k}" / "report.json").read_text())["shard"]
                      for k in range(1, SHARDS + 1)]
            if shards != [f"{k}/{SHARDS}" for k in range(1, SHARDS + 1)]:
                wrong.append(f"the shards' reports say they are {shards}")
            if json.loads(merged.read_text())["shard"] is not None:
                wrong.append("the merged report is not whole")
            for log in ("kit.log", "reference.log"):
                wrong += built_once(out / "cache" / log)
        if not wrong:
            wrong += over_ssh(folder, submissions, out / "cache", together, options.jobs)
        for line in wrong:
            print(f"shard_recipe_test: {line}", file=sys.stderr)
        if wrong:
            return 1
        print(f"shard_recipe_test: {len(PICKED)} submissions over {SHARDS} shards ({sharded_seconds:.0f} s, the kit "
              f"and the reference built once) merged give the verdicts of one grading ({one_seconds:.0f} s)")
        return 0
    finally:
        if not options.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
