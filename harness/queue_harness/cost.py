"""Measures how each queue operation's cost grows with the queue's length, against the reference's, under callgrind.

How each queue operation's cost grows with the queue's length, in a queue
under test and in the reference, counted in instructions by callgrind.

    queue_cost.py --reference DIR --candidate DIR [--programs int,str,rec,basic]
                  [--timeout SECONDS] [--jobs J] [--table]

For each program and each of two queue lengths (200 and 2,000), a script fills
the queue to that length with 5 and 7 in turn (b and d in queue-str, (5, b) and
(7, b) in queue-rec), and the same script followed by a few commands of one
operation is run beside it; the difference of the two counts, divided by the
commands, is that operation's cost at that length, so that the program's
start-up and the filling cancel out. The operations, at length L:

    push    a 5 (appends behind L elements)
    pop     g
    size    s
    insert  i 0 (the smallest value: the walk passes every queued element)
    erase   r 7 (walks all L, removes L/2)
    get     p (L gets, at every index; the cost is per get)
    clear   the clear of all L on the way out of the run that fills the queue

Where the program holds its queue's functions (queue_push, intq_push, ...; a
build with a queue under test compiles that queue apart), the cost is that
function's own, with the callbacks and allocations it makes: the checks such a
build runs after every command stay out of it. Where link-time optimisation has compiled the queue into
the driver (the project's default build), the cost is the whole command's.
Constant costs differ between builds; what is judged is the growth from the
short to the long length:

- push, pop and size: a finding when the candidate's cost grows more than 3x
  while the reference's stays within 1.5x;
- insert, erase, get and clear: a finding when the candidate's grows more than 3
  times as much as a single pass over the queue (10x from 200 to 2,000), or as
  the reference's where that is more. The reference's whole commands grow less
  than a pass, their constant part being larger, and its print need not call get.

Every run ends with a clear of what is left, so that a clear command would
cancel out against the filling: clear's cost is that of its function in the
filling's own run, and where the program has no clear function of its own its
clear cannot be told from the rest of the run (the candidate's is then judged
against a pass alone). A run whose output differs from the reference's, that
fails, or that outlasts the time limit is a finding too. Exit status: 1 with
findings, 0 without, 2 when the measurement cannot run (valgrind missing, a
program missing, sanitized or failing under valgrind).

As a module: compare_costs(reference_program, candidate_program, name, timeout)
gives the list of findings for one program (name: int, str, rec or basic), each
with .operation and .describe(), or raises Unavailable.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

# processes starts and bounds every run, and ends them all on a signal.
from . import builds, processes

LENGTHS = (200, 2000)
REPEATS = 10  # commands of one operation after the filling; the exact counts need no more

# Growth limits, from the short length to the long one.
CONSTANT_GROWTH = 3.0  # a push, pop or size that grows more than this grows with the length
REFERENCE_CONSTANT = 1.5  # ... when the reference's stays within this
WALK_FACTOR = 3.0  # an insert, erase, get or clear may grow this many times as much as its yardstick

# The values a script uses, as each program reads them: the two that fill the
# queue in turn (the second is the one erased), and the insert's value, smaller
# than both, so that the insert walks past every queued element.
VALUES = {
    "int": {"fill": "5", "other": "7", "smallest": "0"},
    "basic": {"fill": "5", "other": "7", "smallest": "0"},
    "str": {"fill": "b", "other": "d", "smallest": "a"},
    "rec": {"fill": "5 b", "other": "7 b", "smallest": "0 a"},
}


class Operation:
    """One measured operation: its command (None: the clear on the way out of the
    filling), how many times it runs after the filling, how many calls of its
    function one command makes (get: one per element printed), and whether its
    cost should stay constant."""

    def __init__(self, name, command, repeats, constant, what):
        self.name, self.command, self.repeats = name, command, repeats
        self.constant, self.what = constant, what

    def function(self, name):
        return ("intq_" if name == "basic" else "queue_") + self.name

    def calls(self, length):
        return length if self.name == "get" else 1


OPERATIONS = [
    Operation("push", "a {fill}", REPEATS, True, "a push"),
    Operation("pop", "g", REPEATS, True, "a pop"),
    Operation("size", "s", REPEATS, True, "a size"),
    Operation("insert", "i {smallest}", REPEATS, False, "an insert of the smallest value"),
    Operation("erase", "r {other}", 1, False, "an erase of every other element"),
    Operation("get", "p", 1, False, "a get (the mean of a print's)"),
    Operation("clear", None, 1, False, "a clear"),
]


# In place of the figures of a clear that has no function of its own.
UNSEPARATED = "not measured (no function of its own: its clear cannot be told from the rest of the run)"


class Unavailable(Exception):
    """The measurement cannot be made; the message says why."""


class Figures:
    """One operation's cost at each length in one program, and how it was counted."""

    def __init__(self, costs, whole):
        self.costs, self.whole = costs, whole

    def growth(self):
        return max(self.costs[-1], 1.0) / max(self.costs[0], 1.0)


class Finding:
    """A difference in cost: .operation names it, .describe() gives the figures."""

    def __init__(self, operation, text, candidate=None, reference=None):
        self.operation, self.text, self.candidate, self.reference = operation, text, candidate, reference

    def describe(self):
        return self.text

    def __repr__(self):
        return f"Finding({self.operation!r}, {self.text!r})"


def number(value):
    return f"{round(value):,}"


def figures_text(operation, name, figures, lengths, short=False):
    """The figures at both lengths, their growth and how they were counted; short
    leaves the lengths out, for the second program named."""
    counted = "whole commands" if figures.whole else "in " + operation.function(name)
    first, second = number(figures.costs[0]), number(figures.costs[1])
    at = f"{first} and {second}" if short else (f"{first} instructions at length {lengths[0]:,}, {second} "
                                                 f"at length {lengths[1]:,}")
    return f"{at} ({figures.growth():.1f}x, {counted})"


def judge(operation, name, candidate, reference, lengths):
    """The finding for one operation's figures, or None; REFERENCE is None where
    the reference's could not be told apart (its clear compiled into the run)."""
    grows = candidate.growth()
    if operation.constant:
        if grows <= CONSTANT_GROWTH or reference.growth() > REFERENCE_CONSTANT:
            return None
        why = f"{operation.what} should cost the same at every length"
    else:
        # A single pass grows as the length does; the reference's whole commands
        # grow less, their constant part being larger.
        walk = lengths[1] / lengths[0]
        yardstick = max(reference.growth() if reference else 0.0, walk)
        if grows <= WALK_FACTOR * yardstick:
            return None
        why = (f"{operation.what} should grow as one pass over the queue does, {walk:.0f}x from length "
               f"{lengths[0]:,} to {lengths[1]:,}" + (", or as the reference's" if reference else ""))
    theirs = figures_text(operation, name, reference, lengths, short=True) if reference else UNSEPARATED
    text = f"{operation.name}: {figures_text(operation, name, candidate, lengths)}; the reference: {theirs}\n    {why}"
    return Finding(operation.name, text, candidate, reference)


# --- running under callgrind ------------------------------------------------------


class Run:
    """One program's run of one script under callgrind: total instructions, and
    the instructions spent inside each function (callees included)."""

    def __init__(self, total, inclusive, stdout, ending, stderr=b""):
        self.total, self.inclusive, self.stdout, self.ending, self.stderr = total, inclusive, stdout, ending, stderr


def ending_text(returncode):
    if returncode < 0:
        return f"killed by {builds.signal_name(returncode)}"
    return f"exit status {returncode}"


def read_profile(text):
    """Total Ir and the inclusive Ir of every called function, from a callgrind
    profile written with uncompressed names; a function's calls from itself are
    left out so that recursion is not counted twice."""
    total, inclusive = None, {}
    caller = callee = None
    expect_call_cost = False
    for line in text.splitlines():
        if expect_call_cost:
            expect_call_cost = False
            fields = line.split()
            if callee != caller and len(fields) >= 2 and fields[-1].isdigit():
                inclusive[callee] = inclusive.get(callee, 0) + int(fields[-1])
        elif line.startswith("fn="):
            caller = line[3:].strip()
        elif line.startswith("cfn="):
            callee = line[4:].strip()
        elif line.startswith("calls="):
            expect_call_cost = True
        elif line.startswith(("summary:", "totals:")) and line.split()[1:2] and line.split()[1].isdigit():
            total = int(line.split()[1])
    return total, inclusive


PROFILE_LIMIT = 64 << 20  # bytes of a profile read; the rest is drained unread


def _drain(descriptor, kept):
    """Reads DESCRIPTOR to its end, keeping its first PROFILE_LIMIT bytes in KEPT."""
    with os.fdopen(descriptor, "rb") as stream:
        size = 0
        while chunk := stream.read(1 << 16):
            if size < PROFILE_LIMIT:
                kept.append(chunk[:PROFILE_LIMIT - size])
            size += len(chunk)


def callgrind(program, script, work, label, timeout, box=None):
    """A Run, the text "timed out", or raises Unavailable when valgrind could not
    run the program at all. The one place where a program runs under callgrind,
    once one of the runs that --jobs allows is free. BOX, when given, starts the
    run (its launch(argv))."""
    with processes.slot():
        return callgrind_now(program, script, timeout, box)


def callgrind_now(program, script, timeout, box=None):
    # The profile comes back through a pipe, so that the run needs no file of the grader's.
    reading, writing = os.pipe()
    # valgrind opens the pipe by its name, as the box's user may.
    os.fchmod(writing, 0o622)
    command = ["valgrind", "-q", "--tool=callgrind", f"--callgrind-out-file=/proc/self/fd/{writing}",
               "--compress-strings=no", program]
    if box:
        command = box.launch(command)
    kept = []
    reader = threading.Thread(target=_drain, args=(reading, kept))
    try:
        child = processes.start(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                pass_fds=(writing,))
    except OSError:
        os.close(reading)
        raise
    finally:
        os.close(writing)
    reader.start()
    try:
        stdout, stderr = child.communicate(script, timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        reader.join()
        return "timed out"
    finally:
        processes.ended(child.pid)
    reader.join()
    profile = b"".join(kept).decode(errors="replace")
    if not profile:
        lines = [line for line in stderr.decode(errors="replace").splitlines() if line.strip()]
        said = lines[-1] if lines else ending_text(child.returncode)
        raise Unavailable(f"{program} cannot run under valgrind: {said}")
    total, inclusive = read_profile(profile)
    if total is None:
        raise Unavailable(f"callgrind wrote no total for {program}")
    # valgrind's own lines start with ==PID==; the rest is the program's
    own = b"".join(line for line in stderr.splitlines(keepends=True) if not re.match(rb"==\d+==", line))
    return Run(total, inclusive, stdout, ending_text(child.returncode), own)


def check_program(program, role):
    """Whether the program checks its queue after every command (a build with a
    queue under test); raises Unavailable for a program that cannot be measured."""
    if not os.path.isfile(program) or not os.access(program, os.X_OK):
        raise Unavailable(f"no program {program}")
    with open(program, "rb") as binary:
        content = binary.read()
    if builds.sanitized(content):
        raise Unavailable(f"the {role} {program} is built with sanitizers, which callgrind cannot run; "
                          "give its unsanitized programs (<build>/unsanitized/bin)")
    return b"queue check failed" in content


def scripts(name, length):
    """The scripts of one length: the filling alone, and each operation after it."""
    values = VALUES[name]
    filling = f"a {values['fill']} a {values['other']} " * (length // 2)
    result = {"fill": filling}
    for operation in OPERATIONS:
        if operation.command:
            result[operation.name] = filling + (operation.command.format(**values) + " ") * operation.repeats
    return {key: text.encode() for key, text in result.items()}


def measure_all(programs, name, timeout, jobs, box=None):
    """Every script of both lengths through each program of {role: program}:
    {(role, length, key): Run or "timed out"}."""
    with processes.temporary_folder("queue_cost.") as work, \
            concurrent.futures.ThreadPoolExecutor(max_workers=max(jobs, 1)) as pool:
        # A program that valgrind runs as something else (a text file runs as a
        # shell script) or that fails at once is no program to measure.
        boxes = {"candidate": box}
        probes = {program: pool.submit(callgrind, program, b"s\n", work, f"probe-{role}", timeout, boxes.get(role))
                  for role, program in programs.items()}
        for program, probe in probes.items():
            run = probe.result()
            if run == "timed out" or run.ending != "exit status 0" or run.stderr:
                said = [] if run == "timed out" else run.stderr.decode(errors="replace").splitlines()[-1:]
                raise Unavailable(f"{program} does not run under valgrind: "
                                  + ": ".join([run if run == "timed out" else "it ends with " + run.ending] + said))
        futures = {}
        for role, program in programs.items():
            for length in LENGTHS:
                for key, script in scripts(name, length).items():
                    label = f"{role}-{length}-{key}"
                    futures[(role, length, key)] = pool.submit(callgrind, program, script, work, label, timeout,
                                                               boxes.get(role))
        try:
            return {key: future.result() for key, future in futures.items()}
        except Unavailable:
            pool.shutdown(wait=False, cancel_futures=True)
            raise


def figures_of(runs, role, name, operation):
    """The operation's Figures in the program of one role, the text of what kept
    it from being measured (a time-out), or None for a clear that has no function
    of its own."""
    function = operation.function(name)
    costs, whole = [], False
    for length in LENGTHS:
        base, measured = runs[(role, length, "fill")], runs[(role, length, operation.name if operation.command
                                                              else "fill")]
        for run in (base, measured):
            if run == "timed out":
                return f"run at length {length:,} timed out"
        if not operation.command:
            # The filling's run ends with the clear of all it queued.
            if function not in measured.inclusive:
                return None
            costs.append(measured.inclusive[function])
            continue
        if function in measured.inclusive:
            spent = measured.inclusive[function] - base.inclusive.get(function, 0)
        else:
            whole = True
            spent = measured.total - base.total
        costs.append(spent / (operation.repeats * operation.calls(length)))
    return Figures(costs, whole)


def measure(reference_program, candidate_program, name, timeout=10.0, jobs=4, box=None):
    """The findings of one program, and every operation's figures as lines of text."""
    if name not in builds.PROGRAMS:
        raise ValueError(f"no program kind {name!r}; the kinds are {', '.join(builds.PROGRAMS)}")
    if shutil.which("valgrind") is None:
        raise Unavailable("valgrind is not installed")
    programs = {"reference": reference_program, "candidate": candidate_program}
    checks = {role: check_program(program, role) for role, program in programs.items()}
    runs = measure_all(programs, name, timeout, jobs, box)
    for key, run in runs.items():
        if key[0] == "reference" and (run == "timed out" or run.ending != "exit status 0"):
            raise Unavailable(f"the reference {reference_program} "
                              f"{'timed out' if run == 'timed out' else 'ended with ' + run.ending} "
                              f"under callgrind on a script of length {key[1]:,}")

    findings, table = [], []
    for operation in OPERATIONS:
        reference = figures_of(runs, "reference", name, operation)
        candidate = figures_of(runs, "candidate", name, operation)
        for role, figures in (("reference", reference), ("candidate", candidate)):
            if checks[role] and isinstance(figures, Figures) and figures.whole:
                raise Unavailable(f"{programs[role]} has no function {operation.function(name)} of its own (its queue "
                                  "was compiled into the driver, by link-time optimisation?), and it checks its "
                                  "queue after every command, so a command's cost is not the queue's; build "
                                  "it without -flto")
        for role, figures in (("candidate", candidate), ("reference", reference)):
            table.append(f"{operation.name:7} {role:9} " + (
                UNSEPARATED if figures is None else figures if isinstance(figures, str)
                else figures_text(operation, name, figures, LENGTHS)))
        differs = first_difference(runs, operation)
        if differs:
            # The cost of another result is beside the point.
            findings.append(Finding(operation.name, f"{operation.name}: the candidate's output differs from the "
                                    f"reference's on the cost script of length {differs[0]:,} (it ends with "
                                    f"{differs[1]}), so its cost was not compared"))
        elif isinstance(candidate, str):
            theirs = figures_text(operation, name, reference, LENGTHS) if reference else UNSEPARATED
            findings.append(Finding(operation.name, f"{operation.name}: the candidate's {candidate} under "
                                    f"callgrind (limit {timeout:g} s); the reference: {theirs}"))
        elif candidate is not None:
            finding = judge(operation, name, candidate, reference, LENGTHS)
            if finding:
                findings.append(finding)
    return findings, table


def first_difference(runs, operation):
    """(length, ending) of the first of the operation's scripts on which the
    candidate's output or exit differs from the reference's, or None."""
    for length in LENGTHS:
        for key in dict.fromkeys(("fill", operation.name if operation.command else "fill")):
            expected, got = runs[("reference", length, key)], runs[("candidate", length, key)]
            if got != "timed out" and (got.stdout, got.ending) != (expected.stdout, expected.ending):
                return length, got.ending
    return None


def compare_costs(reference_program, candidate_program, name, timeout=10.0, jobs=4, box=None):
    """The cost findings of one program (name: int, str, rec or basic), the
    candidate's against the reference's, the candidate's runs started by BOX
    (see callgrind) when it is given; raises Unavailable."""
    return measure(reference_program, candidate_program, name, timeout, jobs, box)[0]


def main():
    parser = argparse.ArgumentParser(description="How each queue operation's cost grows with the queue's length, in "
                                                 "a queue\nunder test and in the reference, counted in instructions "
                                                 "by callgrind.")
    parser.add_argument("--reference", required=True, help="directory of the reference programs")
    parser.add_argument("--candidate", required=True, help="directory of the programs under test")
    parser.add_argument("--programs", default=",".join(builds.PROGRAMS), help="comma-separated, of int,str,rec,basic")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds a run under callgrind may take (10)")
    parser.add_argument("--jobs", type=int, default=processes.usable_cpus(),
                        help="runs at the same time (default: the CPUs this process may use)")
    parser.add_argument("--table", action="store_true", help="print every operation's figures as well")
    options = parser.parse_args()
    processes.end_on_signals()
    processes.limit_runs(max(options.jobs, 1))

    names = [name.strip() for name in options.programs.split(",") if name.strip()]
    for name in names:
        if name not in builds.PROGRAMS:
            parser.error(f"no program {name!r}; the programs are {','.join(builds.PROGRAMS)}")
    found = 0
    for name in names:
        reference = os.path.join(options.reference, "queue-" + name)
        candidate = os.path.join(options.candidate, "queue-" + name)
        started = time.monotonic()
        try:
            findings, table = measure(reference, candidate, name, options.timeout, options.jobs)
        except Unavailable as why:
            print(f"queue_cost: {why}", file=sys.stderr)
            return 2
        elapsed = time.monotonic() - started
        for line in table if options.table else []:
            print(f"queue-{name}: {line}")
        for finding in findings:
            print(f"queue-{name}: {finding.describe()}")
        if not findings:
            print(f"queue-{name}: every operation's cost grows as the reference's (lengths "
                  f"{' and '.join(f'{n:,}' for n in LENGTHS)}; {elapsed:.1f} s)")
        found += len(findings)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
