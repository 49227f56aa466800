"""The verdict of the unit tests of a queue through its interface, judged
outside the test process.

A submission's code runs inside the unit tests' process, so what that process
prints, and how it exits, can be forged. Each queue test of a build with a
queue under test writes a trace of what it saw its queue do (the interface's
results, the elements' values, the callbacks' calls, the record it read) to
the descriptor named by QUEUE_UNIT_TRACE_FD, between a begin and an end line
(tests/unit/trace.cpp). A candidate's test passes only when its trace is the
one the kit's own unit tests give (their placeholder queues are sound and
trusted), the trace reached its end line, gtest reported no failure and the
test's process ended as the reference's did. The tests are those that the
kit's binary lists; each runs in a process of its own.

    reference = reference_runs(KIT/tests/unit_tests, ("queue", "intq"), timeout=10)
    result = run_unit_tests(KIT/tests/unit_tests, OUT/tests/unit_tests, {"queue"}, 60, reference=reference)

    python3 -m queue_harness.unit_verdict REFERENCE CANDIDATE [--queues queue,intq] [--timeout S]
"""

import argparse
import concurrent.futures
import dataclasses
import json
import os
import re
import selectors
import subprocess
import sys
import threading
import time
from typing import Callable, Dict, Iterable, List, Optional, Sequence

from . import builds, grade_build_tests, processes, reports, runs

TRACE_FD_VARIABLE = "QUEUE_UNIT_TRACE_FD"  # read by tests/unit/trace.cpp
TEST_TIME = 10  # seconds one test may take; the kit's take milliseconds
# A candidate's test may take the floor (a process's start in a loaded box)
# and this many times the kit's run of it more, never more than TEST_TIME: a
# hanging queue costs a few seconds per test it hangs.
SLOWER_THAN_KIT = 5
# A sound queue's test in a box on a machine loaded several times over starts
# within this (one took 2.5 s to start beside three CI runs).
TEST_TIME_FLOOR = 4  # seconds
TIME_OUTS_TO_STOP = 5  # of a candidate's tests, after which the others are not run: its queue hangs
TRACE_LIMIT = 1 << 20  # bytes kept of a test's trace and of its output; a run past them is stopped
OUTPUT_LIMIT = 1 << 20
JOBS = 4
# Seconds the trace and output of a test whose process has ended may still take
# to come from what is left of its group (which is killed then).
DRAIN_TIME = 1
TEXT_LINES = grade_build_tests.FAILURE_TEXT_LINES
SUITE_LINE = re.compile(r"^(\S+\.)(\s+#.*)?$")
TEST_LINE = re.compile(r"^  (\S+)(\s+#.*)?$")
REPORT_START = re.compile(reports.REPORT_START.pattern.decode(), re.MULTILINE)

Launch = Callable[[List[str], Dict[str, str]], List[str]]  # (argv, its whole environment) -> argv


class ReferenceFailed(Exception):
    """The kit's own unit tests did not list or pass: nothing can be judged."""


@dataclasses.dataclass
class Run:
    """One test's process: its trace and its output (standard output and error)
    as text, its exit status (negative for a signal, None when it never ran), and
    None as its ending when it ended by itself, else why it did not."""

    trace: str
    output: str
    status: Optional[int]
    ending: Optional[str]
    seconds: float


@dataclasses.dataclass
class Reference:
    """The kit's run of each test, the same for every submission of a grading."""

    program: str
    tests: Dict[str, List[str]]  # "queue", "intq": the names of its tests, in the kit's order
    runs: Dict[str, Run]


def _environment(settings: Iterable[str]) -> Dict[str, str]:
    """The grader's environment with SETTINGS ("NAME=VALUE") and no gtest
    options of its own, which would change what a run runs."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("GTEST_")}
    env.pop(TRACE_FD_VARIABLE, None)
    env.update(setting.split("=", 1) for setting in settings)
    return env


def list_tests(program, queue, environment=(), timeout=TEST_TIME) -> List[str]:
    """The full names of the tests of QUEUE that PROGRAM (the kit's, trusted) has."""
    command = [str(program), "--gtest_list_tests",
               "--gtest_filter=" + ":".join(grade_build_tests.UNIT_TEST_SUITES[queue])]
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=_environment(environment),
                              timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise ReferenceFailed(f"{program} did not list its tests: {error}") from None
    if done.returncode != 0:
        raise ReferenceFailed(f"{program} --gtest_list_tests ended with status {done.returncode}")
    names = []
    suite = None
    for line in done.stdout.decode(errors="replace").splitlines():
        found = SUITE_LINE.match(line)
        if found:
            suite = found.group(1)
            continue
        found = TEST_LINE.match(line)
        if found and suite:
            names.append(suite + found.group(1))
    return names


def run_test(program, name, limit, environment=(), launch: Optional[Launch] = None) -> Run:
    """Runs the one test NAME of PROGRAM (through LAUNCH, when given) in a process
    group of its own, with the trace's descriptor open; a run past LIMIT seconds,
    or past the limits of its trace or output, is killed with its whole group."""
    read_end, write_end = os.pipe()
    env = _environment(environment)
    env[TRACE_FD_VARIABLE] = str(write_end)
    argv = [str(program), "--gtest_color=no", "--gtest_filter=" + name]
    if launch is not None:
        # A launched run (in a box) is given the settings and the trace's descriptor, not the grader's environment.
        argv = list(launch(argv, {**dict(setting.split("=", 1) for setting in environment),
                                  TRACE_FD_VARIABLE: str(write_end)}))
    started = time.monotonic()
    try:
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   env=env, pass_fds=(write_end,), **processes.OWN_GROUP)
    except OSError as error:
        os.close(read_end)
        return Run("", "", None, f"could not start {argv[0]}: {error.strerror or error}", 0.0)
    finally:
        os.close(write_end)
    output_end = process.stdout.fileno()
    kept = {read_end: bytearray(), output_end: bytearray()}
    limits = {read_end: TRACE_LIMIT, output_end: OUTPUT_LIMIT}
    deadline = started + limit
    ending = None
    exited = False
    with selectors.DefaultSelector() as selector:
        for fd in kept:
            selector.register(fd, selectors.EVENT_READ)
        while selector.get_map() and ending is None:
            now = time.monotonic()
            if now >= deadline:
                if not exited:
                    ending = f"timed out after {limit:.3g} s"
                break
            if not exited and process.poll() is not None:
                exited = True
                runs.kill_group(process)  # a child it left may hold the pipes
                deadline = min(deadline, now + DRAIN_TIME)
            for key, _ in selector.select(min(deadline - now, 0.1)):
                data = os.read(key.fd, 65536)
                if not data:
                    selector.unregister(key.fd)
                    continue
                kept[key.fd] += data
                if len(kept[key.fd]) > limits[key.fd]:
                    what = "trace" if key.fd == read_end else "output"
                    ending = f"more than {limits[key.fd]} bytes of {what}"
                    break
    if ending is None and not exited:
        try:
            process.wait(max(deadline - time.monotonic(), 0))
        except subprocess.TimeoutExpired:
            ending = f"timed out after {limit:.3g} s"
    runs.kill_group(process)
    process.wait()
    process.stdout.close()
    os.close(read_end)
    if ending is None and process.returncode < 0:
        ending = f"killed by {builds.signal_name(process.returncode)}"
    return Run(kept[read_end].decode(errors="replace"), kept[output_end].decode(errors="replace"),
               process.returncode, ending, round(time.monotonic() - started, 3))


def _run_all(program, names, limit, environment, launch, jobs, deadline=None, time_outs_to_stop=None) -> Dict[str, Run]:
    """Each test in a process of its own, JOBS at a time, within LIMIT seconds (or
    LIMIT[name]); none starts after DEADLINE, nor once TIME_OUTS_TO_STOP have timed out."""
    timed_out = []
    # While the tests at work could bring the time-outs to the count that stops the
    # rest, one runs at a time: a hanging queue spins through that count, no more.
    running = [0]
    turn = threading.Condition()

    def one(name):
        with turn:
            turn.wait_for(lambda: time_outs_to_stop is None or not running[0] or
                          len(timed_out) + running[0] < time_outs_to_stop)
            running[0] += 1
        try:
            return name, run_one(name)
        finally:
            with turn:
                running[0] -= 1
                turn.notify_all()

    def run_one(name):
        own = limit[name] if isinstance(limit, dict) else limit
        left = own if deadline is None else min(own, deadline - time.monotonic())
        if left <= 0:
            return Run("", "", None, "not run: the unit tests' time ran out", 0.0)
        if time_outs_to_stop is not None and len(timed_out) >= time_outs_to_stop:
            return Run("", "", None, f"not run: {time_outs_to_stop} tests timed out before it", 0.0)
        run = run_test(program, name, left, environment, launch)
        if run.ending and run.ending.startswith("timed out"):
            with turn:
                timed_out.append(name)
        return run

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        return dict(pool.map(one, names))


def test_limit(reference: Run, most=TEST_TIME) -> float:
    """The seconds a candidate's run of a test may take, beside the kit's REFERENCE run of it."""
    return min(most, TEST_TIME_FLOOR + SLOWER_THAN_KIT * reference.seconds)


def reference_runs(reference_program, queues=("queue", "intq"), timeout=TEST_TIME, environment=(),
                   jobs=JOBS) -> Reference:
    """The kit's run of each test of QUEUES, each within TIMEOUT seconds; every
    one must pass, its trace ended."""
    tests = {queue: list_tests(reference_program, queue, environment) for queue in sorted(queues)}
    names = [name for queue in tests for name in tests[queue]]
    runs = _run_all(reference_program, names, timeout, environment, None, jobs)
    for name in names:
        run = runs[name]
        lines = run.trace.split("\n")
        if run.ending is not None or run.status != 0 or lines[0] != f"begin {name}" or \
                not (f"end {name} passed" in lines or f"end {name} skipped" in lines):
            how = run.ending or f"exit status {run.status}"
            raise ReferenceFailed(f"the kit's test {name} did not pass with its trace ({how}):\n"
                                  + _text(run.output, TEXT_LINES))
    return Reference(str(reference_program), tests, runs)


# --- the verdict ---


def _text(output: str, count: int) -> str:
    """The first COUNT lines of a sanitizer's report in OUTPUT, else its last COUNT lines."""
    found = REPORT_START.search(output)
    lines = [line for line in output[found.start() if found else 0:].splitlines() if line.strip()]
    return "\n".join(lines[:count] if found else lines[-count:])


def _ending(run: Run) -> str:
    return run.ending or f"exit status {run.status}"


# How a sanitizer's report that stopped a test is named in its verdict, by its class.
STOPPED_BY = {"memory error": "a memory error", "leak": "a leak", "undefined behaviour": "undefined behaviour",
              "crash": "a crash"}


def stop_reason(run: Run) -> str:
    """What stopped RUN before its test's end: the fault a sanitizer's report in
    its output names, else how its process ended."""
    cause = reports.memory_cause(run.output)
    return STOPPED_BY.get(cause[0], _ending(run)) if cause else _ending(run)


def judge_test(name, expected: Run, got: Run) -> Optional[dict]:
    """None when the candidate's run of test NAME passes against the reference's;
    else {"kind", "why", "text"}: kind "not run", "stopped" (its trace never
    reached its end line), "failed" (gtest's own report in its output),
    "differs" (its trace, gtest's verdict at its end line included), or "ended"
    (its process, after the test's end); why one line, text the details."""
    if got.status is None:
        return {"kind": "not run", "why": got.ending, "text": got.ending}
    lines = got.trace.split("\n")[:-1]  # after the last line feed: a line cut short
    end = next((i for i, line in enumerate(lines) if line.startswith(f"end {name} ")), None)
    gtest = grade_build_tests.parse_unit_tests(got.output, 0, got.ending)
    reported = gtest["first_failure"].partition("\n")[2] if gtest["failed"] else ""
    if f"begin {name}" not in lines or end is None:
        why = (f"stopped before its end: {_ending(got)}" if f"begin {name}" in lines else
               f"its process ended before the test began: {_ending(got)}")
        return {"kind": "stopped", "why": why, "text": why + "\n" + (reported or _text(got.output, TEXT_LINES))}
    if name in gtest["failed"]:
        return {"kind": "failed", "why": "gtest reported a failure", "text": reported}
    if got.trace != expected.trace:
        wanted = expected.trace.split("\n")[:-1]
        at = next((i for i, (a, b) in enumerate(zip(lines, wanted)) if a != b), min(len(lines), len(wanted)))
        if at == len(lines) == len(wanted):
            why = "its trace ends in a line cut short"
        elif at > end:
            why = f"it wrote to the trace after the test's end: `{lines[at]}`"
        else:
            line = lines[at] if at < len(lines) else "nothing more"
            why = (f"the queue did otherwise than the kit's: line {at + 1} of its trace is `{line}` "
                   f"where the kit's queues give `{wanted[at] if at < len(wanted) else 'nothing more'}`")
        return {"kind": "differs", "why": why, "text": why}
    if (got.status, got.ending) != (expected.status, expected.ending):
        why = f"its process ended with {_ending(got)} after the test's end, the kit's with {_ending(expected)}"
        return {"kind": "ended", "why": why, "text": why + "\n" + _text(got.output, TEXT_LINES)}
    return None


def judge(reference: Reference, queues, runs: Dict[str, Run]) -> dict:
    """The verdict on the candidate's RUNS of the tests of QUEUES: what
    grade_build_tests.parse_unit_tests gives (ran, failed, first_failure), with the
    tests planned, those whose trace reached its end, how many stopped early by
    what ({reason: count}), a line that says so (None when none did) and the
    reason of each failure."""
    names = [name for queue in sorted(queues) for name in reference.tests[queue]]
    failed: List[str] = []
    why: Dict[str, str] = {}
    first_failure = None
    stopped: Dict[str, int] = {}  # how they stopped: how many
    not_run: Dict[str, int] = {}  # why not: how many
    for name in names:
        found = judge_test(name, reference.runs[name], runs[name])
        if found is None:
            continue
        failed.append(name)
        why[name] = found["why"]
        if first_failure is None:
            first_failure = f"{name}\n{found['text']}".rstrip()
        if found["kind"] == "stopped":
            reason = stop_reason(runs[name])
            stopped[reason] = stopped.get(reason, 0) + 1
        elif found["kind"] == "not run":
            not_run[found["why"]] = not_run.get(found["why"], 0) + 1
    ran = len(names) - sum(not_run.values())
    ended = ran - sum(stopped.values())
    summary = None
    if stopped or not_run:
        parts = [f"by {how} in {count}" for how, count in sorted(stopped.items(), key=lambda item: -item[1])]
        parts += [f"{count} {reason.replace(': ', ' (', 1)})" if ": " in reason else f"{count} {reason}"
                  for reason, count in not_run.items()]
        summary = f"stopped early: {ended} of {len(names)} tests ended ({'; '.join(parts)})"
    return {"ran": ran, "failed": failed, "first_failure": first_failure, "planned": len(names), "ended": ended,
            "stops": stopped, "stopped": summary, "why": why}


def run_unit_tests(reference_program, candidate_program, queues, timeout, launch: Optional[Launch] = None, *,
                   reference: Optional[Reference] = None, environment: Sequence[str] = (), jobs=JOBS,
                   test_timeout=TEST_TIME) -> dict:
    """The verdict on the candidate's unit tests of QUEUES ("queue", "intq"), each
    test in a process of its own (started through LAUNCH, which takes an argument
    list and the run's whole environment and gives an argument list) of at most
    test_limit() seconds, TEST_TIMEOUT for a test the kit runs slowly, none started
    after TIMEOUT seconds or once TIME_OUTS_TO_STOP tests have timed out; the
    reference's runs are REFERENCE (reference_runs of REFERENCE_PROGRAM, computed
    here when not given). ENVIRONMENT: "NAME=VALUE"
    settings of both runs (the kit's test_environment)."""
    queues = sorted(queues)
    if not queues:
        return {"ran": 0, "failed": [], "first_failure": None, "planned": 0, "ended": 0, "stops": {}, "stopped": None,
                "why": {}}
    if reference is None or not set(queues) <= set(reference.tests):
        reference = reference_runs(reference_program, queues, test_timeout, environment, jobs)
    if not os.path.exists(candidate_program):
        raise FileNotFoundError(f"no unit tests: {candidate_program} was not built")
    names = [name for queue in queues for name in reference.tests[queue]]
    limits = {name: test_limit(reference.runs[name], test_timeout) for name in names}
    runs = _run_all(candidate_program, names, limits, environment, launch, jobs, deadline=time.monotonic() + timeout,
                    time_outs_to_stop=TIME_OUTS_TO_STOP)
    return judge(reference, queues, runs)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Judge a candidate's queue unit tests against the kit's.")
    parser.add_argument("reference", help="the kit's tests/unit_tests")
    parser.add_argument("candidate", help="the submission's tests/unit_tests")
    parser.add_argument("--queues", default="queue,intq")
    parser.add_argument("--timeout", type=float, default=60, help="seconds the candidate's tests may take")
    parser.add_argument("--jobs", type=int, default=JOBS)
    args = parser.parse_args(argv)
    try:
        result = run_unit_tests(args.reference, args.candidate, args.queues.split(","), args.timeout, jobs=args.jobs)
    except (ReferenceFailed, FileNotFoundError) as error:
        print(f"unit_verdict: {error}", file=sys.stderr)
        return 2
    print(json.dumps(result, indent=1))
    return 1 if result["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
