"""Checks chunks of a comparison's scripts in forked worker processes and sends back the first finding of each class."""

import multiprocessing
import multiprocessing.connection
import os
import signal
import time
import traceback

from . import generate, processes, runs

TIME_OUTS_TO_STOP = 5   # after which a program's remaining scripts are left out
CONFIRM_POLL = 0.05     # seconds between a worker's looks at another's confirmation of a time-out
MEMCHECK_CHUNK = 100    # of the scripts that may run under memcheck, at most, one worker's
# The key of the width script's time-out among a chunk's findings: a queue whose
# push or size is linear cannot answer 66,000 pushes in time, which the cost step
# names better; it is a time-out of its own only when nothing else explains it.
WIDE_TIME_OUT = "width script time-out"
PACED_TIME_OUT = "time-out past the pace"  # the key of the first run past the pace that was only counted
# What the workers see: set before they are forked, so each has its own copy of
# the pairs and so its own cache of the reference's outcomes.
WORK = {}


def judge_chunk(position, start, end, step=1, skip=0):
    """Checks every STEP-th script from START to END of the pair at POSITION in a
    worker, but those whose index SKIP divides: gives the first finding of each
    class, by index, how many scripts it was given and how many ran."""
    pair, seed = WORK["pairs"][position], WORK["seed"]
    first, ran = {}, 0
    indices = [index for index in range(start, end, step) if not (skip and index % skip == 0)]
    for index in indices:
        if pair.time_outs.value >= TIME_OUTS_TO_STOP:
            break
        commands = generate.generate(pair.elements, seed, index)
        # Each run waits a multiple of the reference's time, not the full limit: a
        # hang costs that, and the full limit only where it tells a hang from a slow run.
        pair.relative_limits = True
        pair.slower = runs.WIDE_SLOWER_THAN_REFERENCE if index == generate.WIDE_INDEX else runs.SLOWER_THAN_REFERENCE
        finding = pair.judge_script(commands, index, known=first.keys())
        ran += 1
        confirmed = False
        if past_pace(pair, finding) and index != generate.WIDE_INDEX:
            paced = finding
            finding, confirmed = confirm_time_out(pair, commands, index, first.keys())
            if not confirmed:
                # Counted; the first of them may be reported in place of the one
                # confirmed, as the scan at the full limit would have (compare_cli.report_program).
                first.setdefault(PACED_TIME_OUT, (index, commands, paced))
                continue
        if finding is not None and index == generate.WIDE_INDEX and finding.got.timed_out is not None:
            # One past the pace is confirmed at the full limit only when it is
            # reported (compare_cli.report_program).
            first[WIDE_TIME_OUT] = (index, commands, finding)
            continue
        if timed_out(finding) and not confirmed:
            with pair.time_outs.get_lock():
                pair.time_outs.value += 1
        if finding is not None and finding.kind not in first:
            first[finding.kind] = (index, commands, finding)
    # The cache serves the runs of one script; a chunk's are done with.
    pair.cache.clear()
    return position, len(indices), ran, first


def past_pace(pair, finding):
    """Whether FINDING is a run past the reference's pace (runs.relative_limit), short of the full limit."""
    return finding is not None and finding.got.timed_out is not None and finding.got.timed_out < pair.timeout


def timed_out(finding):
    """A time-out at the full limit, which counts towards the TIME_OUTS_TO_STOP."""
    return finding is not None and finding.kind in ("time-out", "allocation failure") and \
        finding.got.timed_out is not None


def confirm_time_out(pair, commands, index, known):
    """A script whose run passed the reference's pace: once the program has a time-out
    it only counts, and gives None, False; else it runs again at the full limit, one
    worker at a time so that the others' hangs wait for its answer rather than the
    full limit each. Gives that run's finding, counted when it timed out, and True."""
    while True:
        with pair.time_outs.get_lock():
            if pair.time_outs.value > 0:
                pair.time_outs.value += 1
                return None, False
            if not pair.confirming.value or not alive(pair.confirming.value):
                pair.confirming.value = os.getpid()
                break
        time.sleep(CONFIRM_POLL)
    finding = None
    try:
        pair.relative_limits = False
        finding = pair.judge_script(commands, index, known=known)
    finally:
        pair.relative_limits = True
        with pair.time_outs.get_lock():
            pair.time_outs.value += int(timed_out(finding))
            pair.confirming.value = 0
    return finding, True


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def serve_chunks(connection, others):
    """A worker: checks the chunks that come on CONNECTION until None comes, and
    sends back what judge_chunk gives, or the error that stopped it."""
    for other in others:
        other.close()
    try:
        while True:
            try:
                work = connection.recv()
            except EOFError:
                break
            if work is None:
                break
            try:
                answer = ("chunk", judge_chunk(*work))
            except (runs.CannotStart, runs.ReferenceFailed) as error:
                answer = ("error", error)
            except Exception:
                answer = ("error", RuntimeError(f"a worker failed:\n{traceback.format_exc()}"))
            connection.send(answer)
    finally:
        for pair in WORK["pairs"]:
            pair.close()


class Workers:
    """The forked processes that check chunks of scripts, each through a pipe of
    its own: no lock is shared with them, so that one that ends at any moment
    holds up nothing. A signal that ends the comparison asks each to end (it ends
    its own runs and fork servers); so does an error."""

    def __init__(self, count):
        context = multiprocessing.get_context("fork")
        self.processes = {}
        for _ in range(count):
            ours, theirs = context.Pipe()
            process = context.Process(target=serve_chunks, args=(theirs, list(self.processes)), daemon=True)
            process.start()
            processes.track(process.pid, polite=signal.SIGTERM)
            theirs.close()
            self.processes[ours] = process

    def answers(self, work, meanwhile):
        """Deals the chunks of WORK out in order; gives each chunk's answer as it
        comes, or raises the error that a worker met. MEANWHILE is called at least
        twice a second while it waits."""
        waiting, idle, busy = list(reversed(work)), list(self.processes), set()
        while waiting or busy:
            while waiting and idle:
                connection = idle.pop()
                connection.send(waiting.pop())
                busy.add(connection)
            meanwhile()
            for connection in multiprocessing.connection.wait(list(busy), timeout=0.5):
                try:
                    kind, answer = connection.recv()
                except EOFError:
                    process = self.processes[connection]
                    process.join()
                    raise RuntimeError(f"a worker ended with exit status {process.exitcode}") from None
                busy.discard(connection)
                idle.append(connection)
                if kind == "error":
                    raise answer
                yield answer

    def close(self, now=False):
        """Ends the workers: once their chunk is done, or NOW."""
        for connection, process in self.processes.items():
            try:
                if now:
                    os.kill(process.pid, signal.SIGTERM)
                else:
                    connection.send(None)
            except OSError:
                pass
        for connection, process in self.processes.items():
            process.join()
            processes.ended(process.pid)
            connection.close()
        self.processes = {}


def chunks(scripts, jobs, memcheck_every=0):
    """The indices dealt in chunks, as judge_chunk's (start, end, step, skip): small
    enough that the workers end together, large enough that a chunk's answer costs
    little beside its runs. The scripts that may run under memcheck, every
    MEMCHECK_EVERY-th, are one chunk, last, so that one worker starts valgrind's
    server for them, not every worker its own; unless they are too many for one."""
    size = max(1, min(50, scripts // (jobs * 8)))
    if memcheck_every < 2 or not scripts or scripts > MEMCHECK_CHUNK * memcheck_every:
        return [(start, min(start + size, scripts), 1, 0) for start in range(0, scripts, size)]
    return [(start, min(start + size, scripts), 1, memcheck_every)
            for start in range(0, scripts, size)] + [(0, scripts, memcheck_every, 0)]
