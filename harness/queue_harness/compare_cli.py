"""The comparison's command line: a queue under test against the project's own, through the four drivers.

    queue_compare.py --reference DIR --candidate DIR [--programs int,str,rec,basic]
                     [--scripts N] [--seed S] [--timeout SECONDS] [--jobs J] [--no-cost]
                     [--cost-reference FILE]
                     [--runner fork-server|spawn] [--json FILE] [--remember DIR]
                     [--memcheck-every K] [--reference-outcomes FILE]

DIR holds the programs queue-int, queue-str, queue-rec and queue-basic (build/bin
of a default build, DIR/bin of a build with QUEUE_SOURCES or INTQ_SOURCES). For
each program, N scripts (default 1000) are generated from the seed: every command,
duplicate values, erase of queued, absent and repeated values, pops past the empty
queue, every number notation, words of 127, 128 and 129 characters, records with
equal numbers, now and then a quit or an input error at the end, and some scripts
that grow the queue to hundreds and thousands of elements.

Each script runs through both programs as they are and, where both builds have
the allocation harness (DIR/../harness/with-failing-alloc), through the harness
with no allocation failing and with the k-th failing (k drawn from the seed among
the allocations the reference made; in a long script, that of a push or an insert
or the first after an erase, past 64, 1,000 or 3,000 queued elements). Standard
output, standard error and the exit status are compared. A candidate built with the sanitizers runs with options that
turn every finding into a report; the report is taken out of the standard error
that is compared and named as the cause instead. Every K-th script (50) also
runs through the candidate's plain copy under valgrind's memcheck, which sees a
read of a value never written; each candidate run through a fork server puts
its blocks past a padding drawn from the script and the run's number, so that a
queue that branches on where its blocks lie shows in some runs.

Every difference has one class: output, crash, time-out, leak, memory error,
undefined behaviour, allocation failure, invariant, callback protocol, long
queue or cost. Each class found in a program is reported once, with the script
that showed it first, shrunk while the difference keeps its class: the headline
names program, class and cause, then the shortest script as a printf command,
both transcripts as a unified diff and a command that repeats the run. After a
program's scripts agree, the cost of each operation is compared under callgrind
where valgrind is installed (--no-cost skips it); --cost-reference keeps the
reference's figures in FILE for the next comparison with the same reference.

The scripts are dealt in chunks to J worker processes, which send back the first
finding of each class; shrinking and the report stay here. At most J runs are at
work at one time (J: the CPUs this process may use, unless --jobs says). Where
both builds have a fork server (DIR/../harness/fork-server) every run goes
through one, else (or with --runner spawn) each run starts a process. --json
writes what the report says as data; --remember keeps the shrunk failing scripts
in DIR and runs them first next time, naming those that now pass;
--reference-outcomes keeps the reference's outcomes of the generated scripts in
FILE, for the next comparison against the same reference, seed and time limit.
SIGINT and SIGTERM end the comparison at once with everything it started
(status 130, 143); so does a standard output that nobody reads any more (141,
the JSON written).

Exit status 1 when anything differs, 0 when everything agrees, 2 when the
comparison cannot run (a program missing or one that cannot be started, or a
reference's run that timed out or was killed).
"""

import argparse
import concurrent.futures
import importlib
import json
import shutil
import sys
import time


from . import (builds, compare_report, failure_store, generate, judging, processes, reference_store, runs, sandbox,
               shrink, workers)
from .compare_report import say

COST_STEP = __package__ + ".cost"  # the module that compares the costs of a program whose scripts agree


def compare_costs(pair, options, cost):
    """The cost findings of a program whose scripts agree, and None; or None and a
    line saying why the costs were left out."""
    (reference, there), (candidate, also_there) = pair.reference.unsanitized(), pair.candidate.unsanitized()
    if not there or not also_there:
        missing = reference if not there else candidate
        return None, f"{pair.name}: cost left out: {pair.name} is sanitized, and there is no {missing}"
    try:
        # The candidate's runs in its box, when it has one; the reference's figures kept, when asked.
        given = {"box": pair.candidate} if pair.candidate.limits else {}
        if options.cost_reference:
            given["store"] = options.cost_reference
        findings = cost.compare_costs(reference, candidate, pair.elements.name, options.timeout, **given)
    except cost.Unavailable as why:
        return None, f"{pair.name}: cost left out: {why}"
    return findings, None


def main():
    parser = argparse.ArgumentParser(
        description="Compare a queue under test with the project's own through the four drivers.")
    parser.add_argument("--reference", required=True, help="directory of the reference programs")
    parser.add_argument("--candidate", required=True, help="directory of the programs under test")
    parser.add_argument("--programs", default=",".join(builds.PROGRAMS), help="comma-separated, of int,str,rec,basic")
    parser.add_argument("--scripts", type=int, default=1000, help="scripts per program (default 1000)")
    parser.add_argument("--seed", default="1", help="seed of the generated scripts (default 1)")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds a run may take (default 10)")
    parser.add_argument("--jobs", type=int, default=processes.usable_cpus(),
                        help="runs at the same time (default: the CPUs this process may use)")
    parser.add_argument("--no-cost", action="store_true", help="leave out the comparison of costs")
    parser.add_argument("--cost-reference", metavar="FILE",
                        help="keep the reference's cost figures in FILE and take them from there when they were "
                             "measured with the same reference programs")
    parser.add_argument("--memcheck-every", type=int, default=runs.MEMCHECK_EVERY, metavar="K",
                        help=f"run every K-th script under memcheck too (default {runs.MEMCHECK_EVERY}; 0: none)")
    parser.add_argument("--runner", choices=("fork-server", "spawn"), default="fork-server",
                        help="run scripts through each build's fork server (default), or start a process per run")
    parser.add_argument("--json", metavar="FILE", help="write what the report says to FILE as JSON")
    parser.add_argument("--remember", metavar="DIR",
                        help="keep each program's shrunk failing scripts in DIR/PROGRAM.json and run them first")
    parser.add_argument("--sandbox", metavar="LIMITS",
                        help="run the candidate's processes in boxes with these limits (sandbox.Limits as JSON)")
    parser.add_argument("--reference-outcomes", metavar="FILE",
                        help="read the reference's outcomes of the generated scripts from FILE where they are this "
                             "reference's, seed's and time limit's, and keep those made in it")
    parser.add_argument("--progress-file", metavar="FILE",
                        help="keep in FILE the scripts checked so far and in all, as two numbers")
    options = parser.parse_args()
    options.limits = sandbox.Limits.from_dict(json.loads(options.sandbox)) if options.sandbox else None
    options.runner_asked = options.runner
    options.result = {"reference": options.reference, "candidate": options.candidate, "seed": options.seed,
                      "scripts": options.scripts, "timeout": options.timeout, "runner": options.runner,
                      "checked": 0, "seconds": 0.0, "scripts_per_second": 0.0, "status": 2, "error": None,
                      "notes": [], "programs": {}}
    compare_report.OPTIONS = options
    processes.end_on_signals()
    status = compare_main(parser, options)
    options.result["status"] = status
    compare_report.write_json(options)
    return status


def fail(options, message):
    """The comparison cannot run: says why, as the JSON does."""
    print(f"queue_compare: {message}", file=sys.stderr)
    options.result["error"] = message
    return 2


def compare_main(parser, options):

    names = [name.strip() for name in options.programs.split(",") if name.strip()]
    for name in names:
        if name not in builds.PROGRAMS:
            parser.error(f"no program {name!r}; the programs are {','.join(builds.PROGRAMS)}")
    for directory in (options.reference, options.candidate):
        for name in names:
            path, missing = builds.program_paths(directory, "queue-" + name)
            if missing:
                return fail(options, missing)
    notes = []
    left_out = builds.harness_missing(options.reference) or builds.harness_missing(options.candidate)
    if left_out:
        notes.append(f"queue_compare: allocation-failure runs left out: {left_out}")
    if options.runner == "fork-server":
        missing = next((builds.fork_server_path(d) for d in (options.reference, options.candidate)
                        if builds.server_path(d) is None), None)
        if missing:
            options.runner = "spawn"
            notes.append(f"queue_compare: each run starts a process: no fork server at {missing}")
    options.memcheck_every_run = 0
    sides = [runs.Side(options.candidate, "queue-" + name) for name in names]
    if options.memcheck_every > 0 and all(side.compiled for side in sides):
        missing = next((copy for copy, there in (side.unsanitized() for side in sides) if not there), None)
        if shutil.which("valgrind") is None:
            notes.append("queue_compare: memcheck runs left out: valgrind is not installed")
        elif missing:
            notes.append(f"queue_compare: memcheck runs left out: the candidate is sanitized, and there is no "
                         f"{missing}")
        else:
            options.memcheck_every_run = options.memcheck_every
    cost = None
    if options.no_cost:
        pass
    elif shutil.which("valgrind") is None:
        notes.append("queue_compare: cost left out: valgrind is not installed")
    else:
        # By its name, as a test replaces it.
        cost = importlib.import_module(COST_STEP)
    if options.limits is not None and options.runner != "fork-server":
        # A run started by itself would need a file of the grader's for its count.
        return fail(options, "a comparison in boxes runs through the candidate's fork server, and there is none "
                             f"at {builds.fork_server_path(options.candidate)}")
    options.result.update(runner=options.runner, notes=notes)
    for note in notes:
        say(note)

    try:
        return compare(options, names, left_out is None, cost)
    except (runs.CannotStart, runs.ReferenceFailed) as error:
        return fail(options, str(error))


def compare(options, names, with_alloc, cost):
    with processes.temporary_folder("queue-compare-") as directory:
        pairs = [judging.Pair("queue-" + name, options.reference, options.candidate, options, with_alloc,
                              directory, options.runner) for name in names]
        store = options.reference_outcomes
        if store:
            reference_store.load(store, pairs)
            for pair in pairs:
                pair.keep_made = directory
        try:
            status = compare_pairs(options, pairs, cost)
            if store:
                kept = sum(len(pair.stored) for pair in pairs)
                options.result["reference_outcomes"] = {"read": kept,
                                                        "added": reference_store.save(store, directory, pairs)}
            return status
        finally:
            for pair in pairs:
                pair.close()
            # The boxes of workers that have ended.
            sandbox.remove_stale()


def report_program(options, pair, program, first, not_run, cost, started):
    """Shrinks and describes the first finding of each class of one program, or
    compares its costs when its scripts agree; gives what to print, in order, and
    fills the program's record."""
    said = []
    reported = set()
    first = dict(first)
    wide = first.pop(workers.WIDE_TIME_OUT, None)

    def report(entry, shrunk=None):
        index, commands, finding = entry
        shrink_started = time.monotonic()
        # Shrunk without the leak scan, which runs on the shortest script alone.
        shrunk = pair.name_leak(shrunk or shrink.shrink(pair, finding))
        if shrunk.kind in reported or (shrunk.kind == "allocation failure" and shrunk.base in reported):
            return
        reported.add(shrunk.kind)
        remembered = index < 0
        record = compare_report.difference_record(pair, -1 - index if remembered else index, commands, shrunk,
                                                  options, time.monotonic() - shrink_started, remembered)
        program["differences"].append(record)
        said.append(("difference", record))

    def add_note(text):
        program["notes"].append(text)
        said.append(("note", text))

    if pair.time_outs.value >= workers.TIME_OUTS_TO_STOP:
        add_note(f"{pair.name}: the scripts after the {workers.TIME_OUTS_TO_STOP}th time-out were left out")
    shrunk_already = {}
    paced = first.pop(workers.PACED_TIME_OUT, None)
    if paced is not None and paced[0] < first.get(paced[2].kind, (paced[0],))[0]:
        # A script before the one whose time-out was confirmed, which the scan only
        # counted: reported in its place when its shortest script hangs at the full limit.
        found = shrink.shrink(pair, paced[2], again=False)
        if found is not None:
            first[paced[2].kind], shrunk_already[paced[2].kind] = paced, found
    # A failing allocation that only leads to a fault found without one is not a
    # fault of the failure path.
    for kind_name in sorted(first, key=lambda k: (k == "allocation failure", first[k][0])):
        if kind_name not in reported:
            report(first[kind_name], shrunk_already.get(kind_name))
    costly = False
    if not reported and cost is not None:
        findings, left_out = compare_costs(pair, options, cost)
        program["cost_compared"] = left_out is None
        if left_out:
            add_note(left_out)
        elif findings:
            costly = True
            records = compare_report.cost_records(pair, findings, options, cost)
            program["differences"] += records
            said.append(("costs", records))
    if wide is not None:
        if reported or costly:
            add_note(f"{pair.name}: the width script (script {generate.WIDE_INDEX}) ran past the time limit, which the "
                     f"differences above may explain; it is not reported as a time-out of its own")
        else:
            index, commands, finding = wide
            if finding.got.timed_out < pair.timeout:
                # The scan's run stopped at the reference's pace: only a run at the
                # full limit tells a hang from a slow run.
                pair.relative_limits = False
                finding = pair.judge_script(commands, index)
            if finding is not None:
                report((index, commands, finding))
    failure_store.keep_failures(options, pair, program["differences"], not_run)
    program["differences"] = [failure_store.public(record) for record in program["differences"]]
    program["seconds"] = time.monotonic() - started
    pair.cache.clear()
    return said


def compare_pairs(options, pairs, cost):
    started = time.monotonic()
    checked = differences = 0
    jobs = max(options.jobs, 1)
    # Every run of the comparison's, in the workers and here, takes one of these.
    processes.limit_runs(jobs)
    result = options.result
    workers.WORK.update(pairs=pairs, seed=options.seed)
    programs, firsts, not_run = [], [], []
    for pair in pairs:
        program = {"scripts": 0, "seconds": 0.0, "notes": [], "differences": [], "remembered": [],
                   "cost_compared": False}
        result["programs"][pair.name] = program
        first = {}
        not_run.append(failure_store.run_remembered(options, pair, program, first))
        programs.append(program)
        firsts.append(first)
    # Every program's chunks at once, so that the workers are not left idle at the
    # end of each program; a program is judged once its own chunks are in.
    work = [(position, *chunk) for position in range(len(pairs))
            for chunk in workers.chunks(options.scripts, jobs, options.memcheck_every_run)]
    # The chunks of the scripts that may run under memcheck last, each program's
    # to a worker of its own: a worker meets the others in the order of their
    # indices, and where the scan stops after its time-outs depends on that order.
    work.sort(key=lambda chunk: chunk[3] != 1)
    pending = [sum(1 for w in work if w[0] == position) for position in range(len(pairs))]
    tally = compare_report.Tally(options, len(work) and options.scripts * len(pairs))
    scanning_started = time.monotonic()
    scanning_ended = scanning_started
    # A program is judged (shrunk, its costs measured) in a thread of its own once
    # its chunks are in, beside the others; what it found is printed in order.
    crew = workers.Workers(min(jobs, len(work)))
    try:
        judges = concurrent.futures.ThreadPoolExecutor(max_workers=len(pairs) or 1)
        verdicts = [None] * len(pairs)
        for at, count, ran, found in crew.answers(work, compare_report.end_if_output_closed):
            pending[at] -= 1
            programs[at]["scripts"] += ran
            checked += ran
            tally.add(count)
            for kind_name, entry in found.items():
                if kind_name not in firsts[at] or entry[0] < firsts[at][kind_name][0]:
                    firsts[at][kind_name] = entry
            if not pending[at]:
                verdicts[at] = judges.submit(report_program, options, pairs[at], programs[at], firsts[at],
                                             not_run[at], cost, started)
        scanning_ended = time.monotonic()
        crew.close()
        tally.close()
        for position, pair in enumerate(pairs):
            if verdicts[position] is None:
                # A program of no scripts.
                verdicts[position] = judges.submit(report_program, options, pair, programs[position],
                                                   firsts[position], not_run[position], cost, started)
            while not concurrent.futures.wait([verdicts[position]], timeout=0.5).done:
                compare_report.end_if_output_closed()
            for what, thing in verdicts[position].result():
                if what == "note":
                    say(thing)
                elif what == "difference":
                    compare_report.print_difference(thing)
                    differences += 1
                else:
                    compare_report.print_costs(thing)
                    differences += 1
        judges.shutdown()
    finally:
        crew.close(now=True)
    scripts_time = scanning_ended - scanning_started
    elapsed = time.monotonic() - started
    rate = f"{checked / scripts_time:.0f} scripts per second" if scripts_time > 0 else "no scripts"
    result.update(checked=checked, seconds=elapsed,
                  scripts_per_second=checked / scripts_time if scripts_time > 0 else 0.0)
    if differences:
        say(f"queue_compare: {differences} difference{'s' * (differences != 1)} found in {checked} scripts "
            f"({options.scripts} per program on {', '.join(p.name for p in pairs)}; seed {options.seed}; "
            f"{rate}; {elapsed:.0f} s in all)")
        return 1
    say(f"queue_compare: all {checked} scripts agree ({options.scripts} per program on "
        f"{', '.join(p.name for p in pairs)}; seed {options.seed}; {rate})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
