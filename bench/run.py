#!/usr/bin/env python3
"""Runs the benchmark workloads on every queue program that is built.

For each program in BUILD/bin and each workload that applies to it, the runner
generates the script (BUILD/bench/workloads, never committed), checks it, and
prints commands per second (best of --runs native runs), instructions per
command counted by callgrind (total Ir / commands; the same on every run of the
same binary and script), the peak resident memory of the program, and the size
of each program's text segment. Every run
must end with status 0.

    cmake -B build -G Ninja -DQUEUE_BENCH=ON && cmake --build build
    python3 bench/run.py                  # full size: W1 is 10 million commands
    python3 bench/run.py --scale 0.1      # a tenth of every workload, for a quick look

The callgrind files stay in BUILD/bench/callgrind; `callgrind_annotate FILE`
shows the instructions by function.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import time

# Program, element kind as the generator names it, and its workloads.
PROGRAMS = [
    ("queue-int", "int", ["W1", "W2", "W3", "W4"]),
    ("queue-basic", "basic", ["W1", "W2", "W3", "W4"]),
    ("queue-str", "word", ["W2", "W3", "W4", "W5"]),
    ("queue-rec", "record", ["W2", "W3", "W4", "W5"]),
]

# W2's pushes alone, so that the print's own cost shows as a difference.
PRINT_BASELINE = "W2-no-print"

# GNU time, whose -f %M is the peak in KiB; the BSDs' and macOS's time lack -f.
TIME = "/usr/bin/time"
USE_TIME = sys.platform.startswith("linux") and os.access(TIME, os.X_OK)
# ru_maxrss is in bytes on macOS, in KiB on Linux and the BSDs.
MAXRSS_PER_KIB = 1024 if sys.platform == "darwin" else 1


def fail(message):
    sys.exit(f"run.py: {message}")


def workload_file(args, generator, workload, kind):
    """Generates the script once per generator build and scale; gives (path, commands)."""
    directory = os.path.join(args.build, "bench", "workloads")
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, f"{workload}-{kind}-x{args.scale:g}.txt")
    count_path = path + ".commands"
    fresh = (os.path.exists(count_path)
             and os.path.getmtime(count_path) >= os.path.getmtime(generator))
    if not fresh:
        with open(path, "wb") as script:
            made = subprocess.run([generator, "generate", workload, kind, f"{args.scale:g}"],
                                  stdout=script, stderr=subprocess.PIPE, check=False)
        if made.returncode != 0:
            fail(f"generating {workload} for {kind}: {made.stderr.decode().strip()}")
        generated = int(made.stderr.split()[1])
        with open(path, "rb") as script:
            checked = subprocess.run([generator, "check", kind], stdin=script,
                                     capture_output=True, check=False)
        if checked.returncode != 0:
            fail(f"{path}: {checked.stderr.decode().strip()}")
        counted = int(checked.stdout.split()[1])
        if counted != generated:
            fail(f"{path}: the checker counts {counted} commands, the generator wrote {generated}")
        with open(count_path, "w") as out:
            out.write(f"{counted}\n")
    with open(count_path) as counts:
        return path, int(counts.read())


def native_run(program, script):
    """One run with output to /dev/null; gives its wall-clock seconds."""
    with open(script, "rb") as stdin, open(os.devnull, "wb") as devnull:
        start = time.perf_counter()
        status = subprocess.run([program], stdin=stdin, stdout=devnull, check=False).returncode
        seconds = time.perf_counter() - start
    if status != 0:
        fail(f"{program} < {script} ended with status {status}")
    return seconds


def peak_memory(program, script):
    """The run's peak resident set in KiB, from GNU time on Linux, else from wait4.

    A child's own maximum RSS as wait4 gives it would include the runner's
    memory at the fork, so a small launcher stands in between when there is one.
    """
    with open(script, "rb") as stdin, open(os.devnull, "wb") as devnull:
        if USE_TIME:
            run = subprocess.run([TIME, "-f", "%M", program], stdin=stdin, stdout=devnull,
                                 stderr=subprocess.PIPE, check=False)
            if run.returncode != 0:
                fail(f"{program} < {script} ended with status {run.returncode}")
            return int(run.stderr.split()[-1])
        child = subprocess.Popen([program], stdin=stdin, stdout=devnull)
        _, status, usage = os.wait4(child.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            fail(f"{program} < {script} ended with status {os.waitstatus_to_exitcode(status)}")
        return usage.ru_maxrss // MAXRSS_PER_KIB


def callgrind_run(program, script, out_file):
    """Total instructions (Ir) of one run under callgrind."""
    with open(script, "rb") as stdin, open(os.devnull, "wb") as devnull:
        run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
                              program], stdin=stdin, stdout=devnull, stderr=subprocess.PIPE,
                             check=False)
    if run.returncode != 0:
        fail(f"callgrind {program} < {script} ended with status {run.returncode}")
    with open(out_file) as profile:
        for line in profile:
            match = re.match(r"(?:summary|totals): (\d+)", line)
            if match:
                return int(match.group(1))
    fail(f"{out_file}: no summary line")


def text_size(program):
    """The program's text segment in bytes, as `size` reports it; None without `size`."""
    try:
        run = subprocess.run(["size", program], capture_output=True, text=True, check=False)
    except OSError:
        return None
    lines = run.stdout.splitlines()
    if run.returncode != 0 or len(lines) < 2:
        return None
    return int(lines[1].split()[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="fraction of each workload's commands (default 1)")
    parser.add_argument("--runs", type=int, default=3, help="native runs per case, best taken")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="callgrind runs at once")
    parser.add_argument("--only", default="", help="comma-separated programs or workloads to run")
    parser.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    args = parser.parse_args()

    generator = os.path.join(args.build, "bench", "queue-bench-workload")
    if not os.access(generator, os.X_OK):
        fail(f"{generator} is missing: configure with -DQUEUE_BENCH=ON and build")
    only = set(filter(None, args.only.split(",")))

    cases = []  # (program name, path, workload, script, commands)
    for name, kind, workloads in PROGRAMS:
        program = os.path.join(args.build, "bin", name)
        if not os.access(program, os.X_OK):
            print(f"{name}: not built, skipped")
            continue
        if only and name not in only and not only & set(workloads):
            continue
        for workload in workloads:
            if only and workload not in only and name not in only:
                continue
            script, commands = workload_file(args, generator, workload, kind)
            cases.append((name, program, workload, script, commands))
            if workload == "W2" and not args.no_callgrind:
                script, commands = workload_file(args, generator, PRINT_BASELINE, kind)
                cases.append((name, program, PRINT_BASELINE, script, commands))
    if not cases:
        fail(f"no program built in {args.build}/bin")

    timings = {}
    for name, program, workload, script, _ in cases:
        best = min(native_run(program, script) for _ in range(args.runs))
        timings[name, workload] = (best, peak_memory(program, script))

    instructions = {}
    if not args.no_callgrind:
        profiles = os.path.join(args.build, "bench", "callgrind")
        os.makedirs(profiles, exist_ok=True)
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {
                (name, workload): pool.submit(callgrind_run, program, script,
                                              os.path.join(profiles, f"{name}-{workload}.out"))
                for name, program, workload, script, _ in cases
            }
            instructions = {key: future.result() for key, future in futures.items()}

    print(f"scale {args.scale:g}, best of {args.runs} native runs; Ir from valgrind --tool=callgrind;"
          f" peak RSS from {TIME if USE_TIME else 'wait4, runner included'}")
    header = f"{'program':<12} {'workload':<12} {'commands':>10} {'Mcmd/s':>8} {'Ir/cmd':>10} {'peak RSS':>10}"
    print(header)
    print("-" * len(header))
    for name, _, workload, _, commands in cases:
        seconds, rss = timings[name, workload]
        ir = instructions.get((name, workload))
        per_command = f"{ir / commands:10.1f}" if ir is not None else f"{'-':>10}"
        print(f"{name:<12} {workload:<12} {commands:>10} {commands / seconds / 1e6:8.2f} {per_command}"
              f" {rss / 1024:7.1f} MiB")

    printed_sizes = set()
    for name, program, _, _, _ in cases:
        if name in printed_sizes:
            continue
        printed_sizes.add(name)
        size = text_size(program)
        print(f"{name}: text segment {'-' if size is None else f'{size} bytes ({size / 1024:.1f} KiB)'}")

    # The print of W2 against its pushes: the two scripts differ only by the p.
    for name, _, workload, _, _ in cases:
        if workload != "W2" or (name, PRINT_BASELINE) not in instructions:
            continue
        with_print = instructions[name, "W2"]
        pushes = instructions[name, PRINT_BASELINE]
        print(f"{name}: W2's print costs {with_print - pushes} Ir, its pushes and the size"
              f" {pushes} Ir (ratio {(with_print - pushes) / pushes:.2f})")
    commands = {(name, workload): count for name, _, workload, _, count in cases}
    for name, workload in instructions:
        if workload in ("W4", "W5") and (name, "W1") in instructions:
            w1 = instructions[name, "W1"] / commands[name, "W1"]
            other = instructions[name, workload] / commands[name, workload]
            print(f"{name}: {workload} / W1 instructions per command {other / w1:.2f}")


if __name__ == "__main__":
    main()
