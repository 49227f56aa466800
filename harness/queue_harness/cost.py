"""Measures how each queue operation's cost grows with the queue's length, against the reference's, under callgrind.

How each queue operation's cost grows with the queue's length, in a queue
under test and in the reference, counted in instructions by callgrind.

    queue_cost.py --reference DIR --candidate DIR [--programs int,str,rec,basic]
                  [--timeout SECONDS] [--jobs J] [--table]

For each program and each of two queue lengths (200 and 2,000), a script fills
the queue to that length with 5 and 7 in turn (b and d in queue-str, (5, b) and
(7, b) in queue-rec), and a few commands of one operation follow; an
operation's cost is the instructions of its commands, divided by the commands,
so that the program's start-up and the filling stay out. The operations, at
length L:

    push    a 5 (appends behind L elements)
    pop     g
    size    s
    insert  i 0 (the smallest value: the walk passes every queued element)
    erase   r 7 (walks all L, removes L/2)
    get     p (L gets, at every index; the cost is per get)
    clear   the clear of all L on the way out of the run that fills the queue

Where the program holds its queue's functions (queue_push, intq_push, ...; a
build with a queue under test compiles that queue apart), two runs of each
length measure them all: the filling then size (whose clear on the way out is
clear's), and the filling then print, push, insert, erase and pop in turn (push
pushes the smallest value there, so that each insert walks the same L elements
as after the filling alone, and erase removes the same elements). The cost is
then that of the calls the driver made to the operation's function, with the
callbacks and allocations it makes: the calls made inside another of the
queue's functions, and the checks such a build runs after every command, stay
out of it. Where link-time optimisation has compiled the queue into the driver
(the project's default build), each operation's commands run after the filling
alone and the cost is the whole command's, the difference from the filling's
own run.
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
run that leaves the filled queue as it was, and where the program has no clear function of its own its
clear cannot be told from the rest of the run (the candidate's is then judged
against a pass alone). A run whose output differs from the reference's, that
fails, or that outlasts the time limit is a finding too. Exit status: 1 with
findings, 0 without, 2 when the measurement cannot run (valgrind missing, a
program missing, sanitized or failing under valgrind).

As a module: compare_costs(reference_program, candidate_program, name, timeout)
gives the list of findings for one program (name: int, str, rec or basic), each
with .operation and .describe(), or raises Unavailable; with STORE (a file
name), the reference's figures are read from it when they were measured with
this reference program, this valgrind and this module, and written to it when
not, so that the comparisons of a grading measure them once.
"""

import argparse
import concurrent.futures
import fcntl
import hashlib
import json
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

    def __init__(self, name, command, repeats, constant, what, shared=None):
        self.name, self.command, self.repeats = name, command, repeats
        self.constant, self.what = constant, what
        self.shared = shared or command  # its command in the run it shares with others

    def function(self, name):
        return ("intq_" if name == "basic" else "queue_") + self.name

    def calls(self, length):
        return length if self.name == "get" else 1


OPERATIONS = [
    Operation("push", "a {fill}", REPEATS, True, "a push", "a {smallest}"),
    Operation("pop", "g", REPEATS, True, "a pop"),
    Operation("size", "s", REPEATS, True, "a size"),
    Operation("insert", "i {smallest}", REPEATS, False, "an insert of the smallest value"),
    Operation("erase", "r {other}", 1, False, "an erase of every other element"),
    Operation("get", "p", 1, False, "a get (the mean of a print's)"),
    Operation("clear", None, 1, False, "a clear"),
]


# The runs of each length that measure the operations whose functions the
# program has: {run: the operations after the filling, in turn}. The first
# leaves the filled queue as it was, so that its clear on the way out is the
# filling's; each of the second's starts where the one before it left the queue.
SHARED_RUNS = {"base": ["size"], "rest": ["get", "push", "insert", "erase", "pop"]}
SHARED_RUN = {operation: run for run, operations in SHARED_RUNS.items() for operation in operations}
SHARED_RUN["clear"] = "base"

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
    """One program's run of one script under callgrind: total instructions, the
    instructions spent inside each function (callees included) and in the calls
    the driver made to each queue function (outer_costs)."""

    def __init__(self, total, inclusive, stdout, ending, stderr=b"", outer=None):
        self.total, self.inclusive, self.stdout, self.ending, self.stderr = total, inclusive, stdout, ending, stderr
        self.outer = outer or {}


def ending_text(returncode):
    if returncode < 0:
        return f"killed by {builds.signal_name(returncode)}"
    return f"exit status {returncode}"


def read_profile(text):
    """Total Ir and {(caller, callee): inclusive Ir of its calls}, from a
    callgrind profile written with uncompressed names."""
    total, arcs = None, {}
    caller = callee = None
    expect_call_cost = False
    for line in text.splitlines():
        if expect_call_cost:
            expect_call_cost = False
            fields = line.split()
            if len(fields) >= 2 and fields[-1].isdigit():
                arcs[(caller, callee)] = arcs.get((caller, callee), 0) + int(fields[-1])
        elif line.startswith("fn="):
            caller = line[3:].strip()
        elif line.startswith("cfn="):
            callee = line[4:].strip()
        elif line.startswith("calls="):
            expect_call_cost = True
        elif line.startswith(("summary:", "totals:")) and line.split()[1:2] and line.split()[1].isdigit():
            total = int(line.split()[1])
    return total, arcs


def inclusive_costs(arcs):
    """The instructions spent inside each called function, callees included; a
    function's calls from itself are left out so that recursion is not counted
    twice."""
    inclusive = {}
    for (caller, callee), spent in arcs.items():
        if caller != callee:
            inclusive[callee] = inclusive.get(callee, 0) + spent
    return inclusive


# The queue's own functions are C names; the harness's checks run from these,
# after and around every command (its print, which asks get, is the command's).
QUEUE_FUNCTION = re.compile(r"^(queue|intq)_\w+$")
CHECKS = re.compile(r"^(queue|intq)_(watch::|checks_)(start|install|begin|argument|end)\b")


def outer_costs(arcs):
    """{queue function: inclusive Ir of the calls made to it from outside the
    queue's functions and the checks}: what the driver's commands cost, the
    calls one queue function makes to another (an insert that gets by index)
    and the checks' calls counted with their caller only."""
    callees = {}
    for caller, callee in arcs:
        callees.setdefault(caller, []).append(callee)
    inner = [function for function in callees.keys() | {callee for _, callee in arcs}
             if QUEUE_FUNCTION.match(function) or CHECKS.match(function)]
    reached = set(inner)
    while inner:
        for callee in callees.get(inner.pop(), ()):
            if callee not in reached:
                reached.add(callee)
                inner.append(callee)
    outer = {}
    for (caller, callee), spent in arcs.items():
        if QUEUE_FUNCTION.match(callee) and caller not in reached:
            outer[callee] = outer.get(callee, 0) + spent
    return outer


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
    total, arcs = read_profile(profile)
    if total is None:
        raise Unavailable(f"callgrind wrote no total for {program}")
    # valgrind's own lines start with ==PID==; the rest is the program's
    own = b"".join(line for line in stderr.splitlines(keepends=True) if not re.match(rb"==\d+==", line))
    return Run(total, inclusive_costs(arcs), stdout, ending_text(child.returncode), own, outer_costs(arcs))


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
    """The scripts of one length: the filling alone, each operation after it, and
    the runs of SHARED_RUNS."""
    values = VALUES[name]
    filling = f"a {values['fill']} a {values['other']} " * (length // 2)
    result = {"fill": filling}
    for operation in OPERATIONS:
        if operation.command:
            result[operation.name] = filling + (operation.command.format(**values) + " ") * operation.repeats
    for run, names in SHARED_RUNS.items():
        result[run] = filling + "".join((OPERATION[each].shared.format(**values) + " ") * OPERATION[each].repeats
                                        for each in names)
    return {key: text.encode() for key, text in result.items()}


OPERATION = {operation.name: operation for operation in OPERATIONS}


def probe(program, timeout, box, work, role):
    """Raises Unavailable for a program that valgrind runs as something else (a
    text file runs as a shell script) or that fails at once."""
    run = callgrind(program, b"s\n", work, f"probe-{role}", timeout, box)
    if run == "timed out" or run.ending != "exit status 0" or run.stderr:
        said = [] if run == "timed out" else run.stderr.decode(errors="replace").splitlines()[-1:]
        raise Unavailable(f"{program} does not run under valgrind: "
                          + ": ".join([run if run == "timed out" else "it ends with " + run.ending] + said))


def named_functions(program, name):
    """The operations whose function names the program's symbols hold: the ones
    the shared runs can measure (a queue compiled into the driver has none)."""
    with open(program, "rb") as binary:
        content = binary.read()
    return {operation.name for operation in OPERATIONS if b"\0" + operation.function(name).encode() + b"\0" in content}


class Measured:
    """One program's figures, {operation: Figures, the text of what kept it from
    being measured, or None}, and the outputs of the shared runs, {(length, run):
    (digest, ending) or "timed out"}: what a candidate's are compared with."""

    def __init__(self, figures, outputs):
        self.figures, self.outputs = figures, outputs

    def to_dict(self):
        return {"figures": {operation: figures if not isinstance(figures, Figures)
                            else {"costs": figures.costs, "whole": figures.whole}
                            for operation, figures in self.figures.items()},
                "outputs": [[length, run, output] for (length, run), output in self.outputs.items()]}

    @classmethod
    def from_dict(cls, data):
        figures = {operation: Figures([float(c) for c in figures["costs"]], bool(figures["whole"]))
                   if isinstance(figures, dict) else figures for operation, figures in data["figures"].items()}
        if set(figures) != set(OPERATION) or any(not isinstance(f, (Figures, str, type(None))) for f in
                                                 figures.values()):
            raise ValueError("not the figures of every operation")
        outputs = {(int(length), run): output if output == "timed out" else tuple(output)
                   for length, run, output in data["outputs"]}
        return cls(figures, outputs)


def output_of(run):
    return run if run == "timed out" else (hashlib.sha256(run.stdout).hexdigest(), run.ending)


def measure_program(program, name, timeout, jobs, role, box=None):
    """A Measured of one program; raises Unavailable for a program that cannot
    be measured, and for a reference whose run fails or times out."""
    checks = check_program(program, role)
    named = named_functions(program, name)
    with processes.temporary_folder("queue_cost.") as work, \
            concurrent.futures.ThreadPoolExecutor(max_workers=max(jobs, 1)) as pool:
        futures, started = {}, {}

        def run(keys):
            for length in LENGTHS:
                texts = scripts(name, length)
                for key in keys:
                    # A script that is another's (size's is the base's) runs once.
                    if texts[key] not in started:
                        started[texts[key]] = pool.submit(callgrind, program, texts[key], work,
                                                          f"{role}-{length}-{key}", timeout, box)
                    futures[(length, key)] = started[texts[key]]

        def results():
            try:
                return {key: future.result() for key, future in futures.items()}
            except Unavailable:
                pool.shutdown(wait=False, cancel_futures=True)
                raise

        # The operations that have no function of their own run one by one at once.
        alone = [operation.name for operation in OPERATIONS if operation.command and operation.name not in named]
        run(list(SHARED_RUNS) + (["fill"] + alone if alone else []))
        runs = results()
        if any(done == "timed out" or done.ending != "exit status 0" or done.stderr for done in runs.values()):
            probe(program, timeout, box, work, role)
        figures = {operation.name: shared_figures(runs, name, operation) for operation in OPERATIONS}
        missing = [operation for operation, figures in figures.items() if figures is MISSING and
                   OPERATION[operation].command]
        if missing:
            run(["fill"] + missing)
            runs = results()
        for operation in OPERATIONS:
            if figures[operation.name] is MISSING:
                figures[operation.name] = figures_of(runs, name, operation)
    if role == "reference":
        for (length, _), done in runs.items():
            if done == "timed out" or done.ending != "exit status 0":
                raise Unavailable(f"the reference {program} "
                                  f"{'timed out' if done == 'timed out' else 'ended with ' + done.ending} "
                                  f"under callgrind on a script of length {length:,}")
    for operation in OPERATIONS:
        measured = figures[operation.name]
        if checks and isinstance(measured, Figures) and measured.whole:
            raise Unavailable(f"{program} has no function {operation.function(name)} of its own (its queue "
                              "was compiled into the driver, by link-time optimisation?), and it checks its "
                              "queue after every command, so a command's cost is not the queue's; build "
                              "it without -flto")
    return Measured(figures, {(length, key): output_of(runs[(length, key)]) for length in LENGTHS
                              for key in SHARED_RUNS})


MISSING = object()  # in place of the figures of an operation that the shared runs did not see


def shared_figures(runs, name, operation):
    """The operation's Figures from the shared runs, or MISSING where they cannot
    tell: the program has no function of its own for it, or a shared run timed
    out (its own runs then tell which operation is slow). For clear, None and
    the text of the time-out: see figures_of."""
    function, costs = operation.function(name), []
    for length in LENGTHS:
        base, measured = runs[(length, "base")], runs[(length, SHARED_RUN[operation.name])]
        for done in (base, measured):
            if done == "timed out":
                return MISSING if operation.command else f"run at length {length:,} timed out"
        if function not in measured.outer:
            return MISSING if operation.command else None
        spent = measured.outer[function]
        if measured is not base:
            # The filling pushed in both.
            spent -= base.outer.get(function, 0)
        costs.append(spent / (operation.repeats * operation.calls(length)))
    return Figures(costs, False)


def figures_of(runs, name, operation):
    """The operation's Figures from its own runs after the filling, the text of
    what kept it from being measured (a time-out), or None for a clear that has
    no function of its own."""
    function = operation.function(name)
    costs, whole = [], False
    for length in LENGTHS:
        base, measured = runs[(length, "fill")], runs[(length, operation.name if operation.command else "fill")]
        for done in (base, measured):
            if done == "timed out":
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


def store_key(program, name):
    """What the reference's figures depend on: the program, its kind, valgrind
    and this module (the scripts and how the figures are read)."""
    digest = hashlib.sha256()
    for path in (program, __file__):
        with open(path, "rb") as content:
            digest.update(hashlib.sha256(content.read()).digest())
    version = subprocess.run(["valgrind", "--version"], capture_output=True, check=False).stdout
    digest.update(name.encode() + b"\0" + version)
    return digest.hexdigest()


def read_store(path):
    try:
        with open(path) as stored:
            data = json.load(stored)
        return data if isinstance(data, dict) else {}
    except (OSError, ValueError):
        return {}


def reference_measured(program, name, timeout, jobs, store=None):
    """The reference's Measured, from STORE when it was measured with this
    program and written there when not. Comparisons that need the same figures
    at once wait for the first to write them; other figures are measured beside."""
    if store is None:
        return measure_program(program, name, timeout, jobs, "reference")
    key = store_key(program, name)
    with open(f"{store}.{key[:16]}.lock", "a") as measuring:
        fcntl.flock(measuring, fcntl.LOCK_EX)
        try:
            return Measured.from_dict(read_store(store)[key])
        except (KeyError, TypeError, ValueError):
            pass
        measured = measure_program(program, name, timeout, jobs, "reference")
        with open(store + ".lock", "a") as writing:
            fcntl.flock(writing, fcntl.LOCK_EX)
            stored = read_store(store)
            stored[key] = measured.to_dict()
            temporary = f"{store}.{os.getpid()}.{threading.get_ident()}"
            with open(temporary, "w") as out:
                json.dump(stored, out)
            os.replace(temporary, store)
        return measured


def measure(reference_program, candidate_program, name, timeout=10.0, jobs=4, box=None, store=None):
    """The findings of one program, and every operation's figures as lines of
    text; STORE: see reference_measured."""
    if name not in builds.PROGRAMS:
        raise ValueError(f"no program kind {name!r}; the kinds are {', '.join(builds.PROGRAMS)}")
    if shutil.which("valgrind") is None:
        raise Unavailable("valgrind is not installed")
    check_program(reference_program, "reference")
    check_program(candidate_program, "candidate")
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as aside:
        theirs = aside.submit(reference_measured, reference_program, name, timeout, jobs, store)
        candidate = measure_program(candidate_program, name, timeout, jobs, "candidate", box)
        reference = theirs.result()

    findings, table = [], []
    for operation in OPERATIONS:
        ours, expected = candidate.figures[operation.name], reference.figures[operation.name]
        for role, figures in (("candidate", ours), ("reference", expected)):
            table.append(f"{operation.name:7} {role:9} " + (
                UNSEPARATED if figures is None else figures if isinstance(figures, str)
                else figures_text(operation, name, figures, LENGTHS)))
        differs = first_difference(candidate, reference, operation)
        if differs:
            # The cost of another result is beside the point.
            findings.append(Finding(operation.name, f"{operation.name}: the candidate's output differs from the "
                                    f"reference's on the cost script of length {differs[0]:,} (it ends with "
                                    f"{differs[1]}), so its cost was not compared"))
        elif isinstance(ours, str):
            said = figures_text(operation, name, expected, LENGTHS) if expected else UNSEPARATED
            findings.append(Finding(operation.name, f"{operation.name}: the candidate's {ours} under "
                                    f"callgrind (limit {timeout:g} s); the reference: {said}"))
        elif ours is not None:
            finding = judge(operation, name, ours, expected, LENGTHS)
            if finding:
                findings.append(finding)
    return findings, table


def first_difference(candidate, reference, operation):
    """(length, ending) of the first shared run holding the operation on which
    the candidate's output or exit differs from the reference's, or None."""
    for length in LENGTHS:
        got = candidate.outputs[(length, SHARED_RUN[operation.name])]
        if got != "timed out" and got != reference.outputs[(length, SHARED_RUN[operation.name])]:
            return length, got[1]
    return None


def compare_costs(reference_program, candidate_program, name, timeout=10.0, jobs=4, box=None, store=None):
    """The cost findings of one program (name: int, str, rec or basic), the
    candidate's against the reference's, the candidate's runs started by BOX
    (see callgrind) when it is given; raises Unavailable. STORE: see
    reference_measured."""
    return measure(reference_program, candidate_program, name, timeout, jobs, box, store)[0]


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
