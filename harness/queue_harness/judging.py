"""Judges a candidate's runs of a script against the reference's: the finding of each run, or None."""

import multiprocessing
import os
import random
import shlex
import threading
import zlib

from . import classify, generate, reference_store, reports, runs


class Finding:
    """A difference: its class and cause, the script and the run that showed it
    (failing: runs.PLAIN, runs.NONE_FAILING or the allocation that failed;
    memcheck, the plain copy's run under memcheck) and the two outcomes judged."""

    memcheck = False

    def __init__(self, kind, cause, commands, failing, expected, got, base):
        self.kind, self.cause, self.commands, self.failing, self.base = kind, cause, commands, failing, base
        self.expected, self.got = expected, got


def layout(script, attempt):
    """The seed of where a candidate's run puts its blocks: the same for the same
    script and attempt, so that a rerun repeats it, and another for each attempt."""
    return zlib.crc32(script, attempt + 1) or 1


def family(kind):
    """What shrinking keeps: the class, but a long queue's output difference may
    shrink to a short one, which is then of class output."""
    return "output" if kind == "long queue" else kind


class Pair:
    """The reference and the candidate program of one name: runs a script in each of
    the ways of a comparison and judges the outcomes, the reference's remembered."""

    def __init__(self, name, reference, candidate, options, with_alloc, directory, runner="spawn"):
        self.name, self.elements = name, generate.Elements(name.removeprefix("queue-"))
        self.runner = runner
        self.reference = runs.Side(reference, name)
        self.candidate = runs.Side(candidate, name, getattr(options, "limits", None))
        self.timeout, self.seed, self.with_alloc = options.timeout, options.seed, with_alloc
        runner_class = runs.ForkServerRunner if runner == "fork-server" else runs.SpawnRunner
        # Without the harness's count of blocks, only LeakSanitizer's scan at exit sees a leak.
        self.runs = runner_class(name, self.timeout, directory, scan=not with_alloc)
        self.cache = {}
        # The reference's outcomes read from a store (reference_store), and those
        # this process made, which a worker leaves in KEEP_MADE when it ends.
        self.stored, self.made, self.keep_made, self.home = {}, {}, None, os.getpid()
        self.lock = threading.Lock()
        self.directory = directory
        # Shared by the workers, which stop a program's scripts after so many, and
        # the worker that is running a script again at the full limit (its pid), under time_outs' lock.
        self.time_outs = multiprocessing.get_context("fork").Value("i", 0)
        self.confirming = multiprocessing.get_context("fork").Value("i", 0, lock=False)
        # Every so many scripts run under memcheck too; 0 for none.
        self.memcheck_every = getattr(options, "memcheck_every_run", 0)
        # Whether a candidate's run is limited by the reference's time on its script
        # (runs.relative_limit) unless a caller says; a worker's scan sets it, so
        # that a hang costs little (workers.judge_chunk).
        self.relative_limits = False
        self.slower = runs.SLOWER_THAN_REFERENCE  # the multiple of the reference's time that they allow

    def execute(self, side, failing, script, detail=False, layout=0, memcheck=False, timeout=None):
        """One run of the side's program, as runs.Runner.run gives it: its outcome,
        and the allocations the harness counted."""
        outcome = self.runs.run(side, failing, script, detail, layout, memcheck, timeout=timeout)
        return outcome, outcome.allocations

    def close(self):
        self.runs.close()
        self.candidate.close()
        if self.keep_made and os.getpid() != self.home:
            # A worker's: the runs of the generated scripts, not those of shrinking.
            reference_store.leave_made(self.keep_made, self, self.made)

    def remember(self, key, result):
        """The reference's RESULT for KEY (script, failing), for this comparison and
        the store; a run that timed out or was killed is no outcome to keep."""
        with self.lock:
            self.cache[key] = result
            if result[0].timed_out is None and result[0].signal_name is None:
                self.made[key] = result

    def expected(self, script, failing):
        """The reference's outcome, and with the harness the number of allocations it
        made."""
        key = (script, failing)
        with self.lock:
            known = self.cache.get(key) or self.stored.get(key)
        if known:
            return self.reference_ended(known, script, failing)
        if failing is runs.PLAIN and self.with_alloc:
            # The harness runs the same program on the same streams: with nothing
            # failing and nothing left, its outcome is the program's.
            outcome = self.expected(script, runs.NONE_FAILING)[0]
            if reports.harness_findings(outcome.stderr):
                outcome = self.execute(self.reference, runs.PLAIN, script)[0]
            result = (outcome, None)
        elif failing is runs.PLAIN:
            result = (self.execute(self.reference, runs.PLAIN, script)[0], None)
        else:
            result = self.execute(self.reference, failing, script)
        self.remember(key, result)
        return self.reference_ended(result, script, failing)

    def reference_ended(self, result, script, failing):
        """The reference's RESULT, when its run ended as runs end; raises
        ReferenceFailed for one that timed out or was killed."""
        outcome = result[0]
        if outcome.timed_out is None and outcome.signal_name is None:
            return result
        what = (f"timed out after {outcome.timed_out:g} s" if outcome.timed_out is not None
                else f"was killed by {outcome.signal_name}")
        command = " ".join(shlex.quote(word) for word in self.reference.command(failing))
        shown = f"{runs.shell_printf(script)} | {command}" if len(script) <= 1000 else \
            f"{command}, on a script of {len(script)} bytes"
        raise runs.ReferenceFailed(f"the reference {what} ({shown}), so the candidate cannot be judged against it")

    def judge_run(self, commands, failing, detail=False, got=None, attempt=0, memcheck=False, relative=None):
        """The finding of one run of the script, or None when the two agree; with
        DETAIL a sanitizer's report names the functions. GOT is the candidate's
        outcome when it is known already. ATTEMPT numbers the runs of one script,
        each with a layout of its own; MEMCHECK runs the plain copy under memcheck.
        RELATIVE limits the candidate's run by the reference's time on the script
        (by default, as relative_limits says)."""
        script = b"".join(text for _, _, text in commands)
        expected, _ = self.expected(script, runs.PLAIN if memcheck else failing)
        if got is None:
            relative = self.relative_limits if relative is None else relative
            timeout = runs.relative_limit(expected, self.timeout, self.slower) if relative and not memcheck else None
            got = self.execute(self.candidate, failing, script, detail, layout(script, attempt), memcheck, timeout)[0]
        found = classify.classify(expected, got)
        if found is None:
            return None
        kind, cause = base = found
        if failing:
            # A broken invariant met only on the failure path is that path's fault.
            kind, cause = "allocation failure", f"with allocation {failing} failing: {cause}"
        elif kind == "output" and generate.longest_queue(self.elements, commands) > generate.LONG_QUEUE:
            kind = "long queue"
        found = Finding(kind, cause, commands, failing, expected, got, base[0])
        found.memcheck = memcheck
        return found

    def allocations(self, commands):
        script = b"".join(text for _, _, text in commands)
        return self.expected(script, runs.NONE_FAILING)[1]

    def side_by_side(self, script, reference_failing, candidate_failing, attempt=0):
        """The reference's run (remembered as expected() remembers it) and the
        candidate's, at once through their fork servers; gives the candidate's
        outcome. A reference run remembered already is not made again; with
        relative_limits the reference's run comes first, to set the candidate's limit."""
        if self.relative_limits:
            expected = self.expected(script, reference_failing)[0]
            return self.execute(self.candidate, candidate_failing, script, layout=layout(script, attempt),
                                timeout=runs.relative_limit(expected, self.timeout, self.slower))[0]
        key = (script, reference_failing)
        with self.lock:
            known = key in self.cache or key in self.stored
        begun = None if known else self.runs.begin(self.reference, reference_failing, script)
        got = self.runs.begin(self.candidate, candidate_failing, script, wait=begun is None,
                              layout=layout(script, attempt))
        if begun is not None:
            outcome = self.runs.finish(begun)
            self.remember(key, (outcome, None if reference_failing is runs.PLAIN else outcome.allocations))
        if got is None:
            # No second run may start beside the first: the candidate's comes after it.
            got = self.runs.begin(self.candidate, candidate_failing, script, layout=layout(script, attempt))
        return self.runs.finish(got)

    def judge_script(self, commands, index, known=()):
        """The first finding of a generated script: the plain run, then with the
        harness none and one allocation failing. KNOWN: the classes found already
        in the scan, whose scripts need not be told apart any further."""
        script = b"".join(text for _, _, text in commands)
        long_failing = self.long_failing(commands, index) if self.with_alloc and len(commands) > 100 else None
        with_alloc = self.with_alloc and (len(commands) <= 100 or long_failing is not None)
        # A sanitized candidate's runs go without LeakSanitizer's scan at exit: the
        # harness's count of blocks finds its leaks, in long scripts too.
        with_none_failing = with_alloc or (self.with_alloc and self.candidate.sanitized)
        fork_servers = self.runner == "fork-server"
        plain = none_failing = None
        if fork_servers and with_none_failing:
            # Through a fork server the plain run and the run with nothing failing
            # are one program; the second is the first unless blocks were left, or
            # the harness's count had LeakSanitizer scan blocks it never saw.
            none_failing = self.side_by_side(script, runs.NONE_FAILING, runs.NONE_FAILING)
            if not reports.harness_findings(none_failing.stderr) and not none_failing.report:
                plain = none_failing
            elif known and not reports.harness_findings(none_failing.stderr):
                # A sanitizer's report of a class already found: the plain run of the
                # same program on the same streams would only report it again.
                found = self.judge_run(commands, runs.NONE_FAILING, got=none_failing)
                if found is not None and found.kind in known:
                    return found
        elif fork_servers:
            # With the harness, the reference's plain outcome is that of its run
            # with nothing failing (expected()).
            plain = self.side_by_side(script, runs.NONE_FAILING if self.with_alloc else runs.PLAIN, runs.PLAIN)
        finding = self.judge_run(commands, runs.PLAIN, got=plain)
        if finding is None and self.memcheck_every and index % self.memcheck_every == 0 and len(commands) <= 100:
            # Only what memcheck itself reports: a run it slows past the time limit is no fault.
            found = self.judge_run(commands, runs.PLAIN, memcheck=True)
            finding = found if found is not None and found.got.report else None
        if finding is None and with_none_failing:
            finding = self.judge_run(commands, runs.NONE_FAILING, got=none_failing)
        if finding is not None or not with_alloc:
            return finding
        count = self.allocations(commands)
        if count < 1:
            return None
        failing = long_failing or random.Random(f"{self.seed}:{self.elements.name}:{index}:failing").randint(1, count)
        if failing > count:
            return None
        got = self.side_by_side(script, failing, failing) if fork_servers else None
        return self.judge_run(commands, failing, got=got)

    def name_leak(self, finding):
        """A sanitized candidate's leak that the harness's count found, as
        LeakSanitizer names it: the finding's run again, scanning at exit. The
        finding as it is where the scan names nothing (a block kept, not lost)."""
        if not self.candidate.sanitized or finding.memcheck or finding.got.report or finding.base != "leak":
            return finding
        named = self.judge_run(finding.commands, finding.failing, detail=runs.LEAK_SCAN)
        return named if named is not None and named.got.report and named.base == "leak" else finding

    def long_failing(self, commands, index):
        """The allocation that fails in a long script, chosen among the reference's
        at its failure_site(): the last of a push or an insert (the node), the first
        after an erase; None for a long script that has no site."""
        site = generate.failing_plan(self.elements, self.seed, index, commands)
        if site is None:
            return None
        position, path = site
        before = self.allocations(commands[:position + 1])
        return before + 1 if path == "erase" else before

    def judge_smaller(self, finding, relative=False, detail=True):
        """A test of a smaller script: a Finding of the same class, or None. A failing
        allocation is looked for at the same place from the start and from the end
        and, in short scripts, at every place. RELATIVE: as judge_run's; DETAIL:
        whether a sanitizer's report names the functions."""
        memo = {}

        def judge(commands):
            script = b"".join(text for _, _, text in commands)
            if script not in memo:
                memo[script] = None
                for failing in self.failing_choices(finding, commands):
                    found = self.judge_run(commands, failing, detail=detail, memcheck=finding.memcheck,
                                           relative=relative)
                    if found is not None and family(found.kind) == family(finding.kind) and \
                            (found.got.report or not finding.memcheck):
                        memo[script] = found
                        break
            return memo[script]

        return judge

    def failing_choices(self, finding, commands):
        if not finding.failing:
            return [finding.failing]
        count = self.allocations(commands)
        before = self.allocations(finding.commands)
        choices = [finding.failing, count - (before - finding.failing)]
        if count <= 16:
            choices += range(1, count + 1)
        return list(dict.fromkeys(c for c in choices if 1 <= c <= count))
