"""Writes the comparison's report: each difference as a headline, a script, a diff and a rerun command, and the JSON."""

import concurrent.futures
import difflib
import json
import os
import select
import shlex
import signal
import stat
import sys

from . import failure_store, generate, processes, runs, shrink

DIFF_LINES = 40         # of a report's diff
DIFF_INPUT = 20000      # lines of each transcript that the diff looks at
RERUNS = 5              # of the shrunk script, to see whether the candidate is steady
STOPPING = ("crash", "memory error", "undefined behaviour")
# The comparison's options, for a report that ends when standard output has gone.
OPTIONS = None
STATUS_OUTPUT_GONE = 128 + signal.SIGPIPE


def say(text=""):
    """Prints a line of the report at once; a reader that has gone (`| head`)
    ends the comparison."""
    try:
        print(text, flush=True)
    except BrokenPipeError:
        output_gone()


def end_if_output_closed():
    """Standard output that is a pipe nobody reads any more is gone, though
    nothing was written to it yet."""
    try:
        if not stat.S_ISFIFO(os.fstat(sys.stdout.fileno()).st_mode):
            return
        poller = select.poll()
        poller.register(sys.stdout.fileno(), select.POLLOUT)
        closed = any(events & select.POLLERR for _, events in poller.poll(0))
    except (OSError, ValueError, AttributeError):
        return
    if closed:
        output_gone()


def output_gone():
    """Ends the comparison at once, quietly, with the status of a process that
    SIGPIPE ended; the JSON says so."""
    if OPTIONS is not None:
        OPTIONS.result.update(status=STATUS_OUTPUT_GONE, error="standard output was closed")
        write_json(OPTIONS)
    processes.end(STATUS_OUTPUT_GONE)


def write_json(options):
    if options.json:
        with open(options.json, "w") as file:
            json.dump(options.result, file, indent=1)
            file.write("\n")


def rerun_command(options, pair, index, remembered=False):
    """The command that repeats the run of script INDEX; a remembered script is
    repeated from the remembered ones alone."""
    words = ["python3", sys.argv[0], "--reference", options.reference, "--candidate", options.candidate,
             "--programs", pair.name.removeprefix("queue-"), "--scripts", str(0 if remembered else index + 1),
             "--seed", options.seed, "--timeout", f"{options.timeout:g}", "--jobs", str(options.jobs)]
    if options.no_cost:
        words.append("--no-cost")
    if getattr(options, "memcheck_every", runs.MEMCHECK_EVERY) != runs.MEMCHECK_EVERY:
        words += ["--memcheck-every", str(options.memcheck_every)]
    if options.runner_asked == "spawn":
        words += ["--runner", "spawn"]
    if remembered:
        words += ["--remember", options.remember]
    return " ".join(shlex.quote(word) for word in words)


def difference_record(pair, index, original, finding, options, elapsed, remembered=False):
    """One difference as the report and the JSON give it: the headline, the shortest
    script, the diff of the outcomes judged, how steady the candidate is on it, and
    the rerun command."""
    cause = finding.cause
    # The harness names its findings once the program has ended: the run did not stop at one.
    stopped = bool(finding.got.report) or finding.got.signal_name is not None
    stops = stopped and (finding.kind in STOPPING or (finding.kind == "allocation failure" and
                                                      any(w in cause for w in ("killed by", "null pointer", "use after",
                                                                               "double free", "free of", "runtime"))))
    if stops and "at command" not in cause:
        where = shrink.where_it_stops(pair, finding)
        if where:
            cause += " " + where
    if finding.kind == "long queue" or (finding.kind == "allocation failure" and
                                        generate.longest_queue(pair.elements, finding.commands) > generate.LONG_QUEUE):
        cause += f", in a script that queues {generate.longest_queue(pair.elements, finding.commands)} elements"
    kept_in = failure_store.remember_path(options.remember, pair.name)
    source = (f"remembered script {index + 1} of {kept_in}" if remembered
              else f"script {index} of seed {options.seed}")
    commands = finding.commands
    script = b"".join(text for _, _, text in commands)
    candidate = pair.candidate.command(finding.failing, memcheck=finding.memcheck)
    diff = list(difflib.unified_diff(finding.expected.transcript()[:DIFF_INPUT], finding.got.transcript()[:DIFF_INPUT],
                                     f"reference {' '.join(pair.reference.command(finding.failing))}",
                                     f"candidate {' '.join(candidate)}", lineterm=""))
    # A time-out's shortest script was run at the full time limit once shrunk
    # (shrink.shrink): reruns would each wait it out again.
    reruns_made = 0 if finding.got.timed_out is not None else RERUNS
    with concurrent.futures.ThreadPoolExecutor(max_workers=RERUNS) as pool:
        reruns = list(pool.map(lambda attempt: pair.judge_run(commands, finding.failing, attempt=attempt,
                                                              memcheck=finding.memcheck), range(1, reruns_made + 1)))
    agreeing = sum(1 for rerun in reruns if rerun is None or rerun.kind != finding.kind)
    return {
        "class": finding.kind, "cause": cause, "headline": f"{pair.name}: {finding.kind}: {cause} ({source})",
        "script": script.decode("latin-1"), "commands": len(commands), "shrunk_from": len(original),
        "index": index, "remembered": remembered, "failing": finding.failing,
        "command": f"{runs.shell_printf(script)} | {' '.join(shlex.quote(w) for w in candidate)}",
        "memcheck": finding.memcheck,
        "diff": diff[:DIFF_LINES], "diff_left_out": max(len(diff) - DIFF_LINES, 0),
        "endings": [finding.expected.ending, finding.got.ending], "shrink_seconds": elapsed,
        "unsteady": f"{reruns_made - agreeing} of {reruns_made}" if agreeing else None,
        "rerun": rerun_command(options, pair, index, remembered), "cost": None,
        # What --remember keeps to run the script again.
        "kept": [[letter, list(element) if isinstance(element, tuple) else element, text.decode("latin-1")]
                 for letter, element, text in commands],
    }


def print_difference(record):
    say(record["headline"])
    count = record["commands"]
    say(f"shortest script found: {count} command{'s' * (count != 1)}"
        f" (shrunk from {record['shrunk_from']}, in {record['shrink_seconds']:.1f} s):")
    say()
    say(f"    {record['command']}")
    say()
    for line in record["diff"]:
        say(line)
    if record["diff_left_out"]:
        say(f"[{record['diff_left_out']} more lines of the diff left out; the reference ended "
            f"{record['endings'][0]}, the candidate {record['endings'][1]}]")
    if record["unsteady"]:
        say(f"[the candidate differs so in {record['unsteady']} runs of this script: "
            "it does not behave the same every time]")
    say()
    say(f"rerun: {record['rerun']}")
    say()


def cost_records(pair, findings, options, cost):
    """One difference of class cost for each operation found, under one headline."""
    operations = ", ".join(dict.fromkeys(f.operation for f in findings))
    cause = f"{operations} grow{'s' * (len(findings) == 1)} faster with the queue's length than the reference's"
    records = []
    for found in findings:
        figures = {}
        lengths = getattr(cost, "LENGTHS", None)
        for side in ("reference", "candidate"):
            measured = getattr(found, side, None)
            costs = getattr(measured, "costs", None)
            figures[side] = [[length, cost] for length, cost in zip(lengths, costs)] if lengths and costs else []
        whole = getattr(getattr(found, "candidate", None), "whole", True)
        function = None if whole else ("intq_" if pair.elements.name == "basic" else "queue_") + found.operation
        records.append({
            "class": "cost", "cause": cause, "headline": f"{pair.name}: cost: {cause}", "script": "",
            "commands": 0, "shrunk_from": 0, "index": options.scripts - 1, "remembered": False, "failing": None,
            "command": "", "diff": [], "diff_left_out": 0, "unsteady": None,
            "rerun": rerun_command(options, pair, options.scripts - 1),
            "cost": {"operation": found.operation, "function": function, "text": found.describe(), **figures}})
    return records


def print_costs(records):
    say(records[0]["headline"])
    for record in records:
        for line in record["cost"]["text"].splitlines():
            say("    " + line)
    say()
    say(f"rerun: {records[0]['rerun']}")
    say()


class Tally:
    """The scripts checked so far, on the terminal's progress line and in the
    progress file, which a caller that has no terminal reads."""

    def __init__(self, options, total):
        self.terminal, self.path, self.total = sys.stdout.isatty(), options.progress_file, total
        self.done = 0
        self.write()

    def add(self, count):
        self.done += count
        self.write()

    def write(self):
        if self.terminal:
            print(f"\r{self.done}/{self.total} scripts", end="", flush=True)
        if self.path:
            with open(self.path + ".new", "w") as file:
                file.write(f"{self.done} {self.total}\n")
            os.replace(self.path + ".new", self.path)

    def close(self):
        if self.terminal:
            print("\r\033[K", end="", flush=True)
