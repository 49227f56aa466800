"""Shrinks the script of a finding while the difference keeps its class, and finds where a run stops."""

from . import generate, judging


def shrink(pair, finding, again=True):
    """The finding of the shortest script that shows the difference (shrunk()).
    A time-out's steps wait a multiple of the reference's time on each script
    (runs.relative_limit), and the shortest script alone the full time limit; one
    that ends within the full limit was only slow, and the script is shrunk again
    at the full limit, as the scan found it (unless not AGAIN: None then)."""
    if finding.got.timed_out is None:
        # A report that names its functions costs a symbolizer's run each time, and
        # the class never depends on those names: only the shortest script's run has them.
        quick = shrunk(pair, finding, pair.judge_smaller(finding, detail=False))
        return pair.judge_smaller(finding)(quick.commands) or quick
    quick = shrunk(pair, finding, pair.judge_smaller(finding, relative=True))
    confirmed = pair.judge_run(quick.commands, quick.failing, detail=True, relative=False)
    if confirmed is not None and confirmed.got.timed_out is not None and \
            judging.family(confirmed.kind) == judging.family(finding.kind):
        return confirmed
    return shrunk(pair, finding, pair.judge_smaller(finding)) if again else None


def shrunk(pair, finding, judge):
    """Drops runs of commands, then commands, while JUDGE finds a difference of the
    finding's class; writes what is left plainly with small values where the
    class stays, and drops again. Returns the finding of the shortest script."""
    elements = pair.elements
    commands = drop_runs(judge, finding.commands)
    # A long script keeps its longest runs: cutting them command by command would
    # take a test per command and gain nothing over the runs' own length.
    finest = 1 if len(commands) <= 200 else len(commands) // 64
    commands = drop_commands(judge, commands, finest)
    small = generate.small_values(elements, commands)
    for simpler in (generate.plain(elements, commands), generate.plain(elements, commands, *small)):
        if judge(simpler):
            commands = simpler
    commands = drop_commands(judge, commands, finest)
    return judge(commands) or finding


def drop_runs(judge, commands):
    """Whole runs of pushes and inserts first, the longest first, so that a script of
    a long queue shrinks in a few steps."""
    while True:
        runs, start = [], 0
        for position in range(1, len(commands) + 1):
            if position == len(commands) or (commands[position][0] in ("a", "i")) != \
                    (commands[start][0] in ("a", "i")):
                if commands[start][0] in ("a", "i") and position - start > 1:
                    runs.append((start, position))
                start = position
        for start, end in sorted(runs, key=lambda r: r[0] - r[1]):
            halves = [(start, end), (start, (start + end) // 2), ((start + end) // 2, end)]
            smaller = next((commands[:a] + commands[b:] for a, b in halves if judge(commands[:a] + commands[b:])),
                           None)
            if smaller is not None:
                commands = smaller
                break
        else:
            return commands


def drop_commands(judge, commands, finest=1):
    """Halves, quarters and so on first, then single commands, until none can go
    (nor any two together); with FINEST over 1, no chunk smaller than that."""
    chunks = 2
    while len(commands) >= 2:
        size = -(-len(commands) // chunks)
        if size < finest:
            return commands
        for start in range(0, len(commands), size):
            smaller = commands[:start] + commands[start + size:]
            if smaller and judge(smaller):
                commands = smaller
                chunks = max(chunks - 1, 2)
                break
        else:
            if size == 1:
                break
            chunks = min(chunks * 2, len(commands))
    changed = True
    while changed:
        changed = False
        for position in range(len(commands)):
            smaller = commands[:position] + commands[position + 1:]
            if smaller and judge(smaller):
                commands = smaller
                changed = True
                break
        # Two commands that only go together, as a pop and the push it undoes;
        # tried on short scripts only, for the pairs grow with the square.
        for first in range(len(commands) if not changed and len(commands) <= 16 else 0):
            for second in range(first + 1, len(commands)):
                smaller = commands[:first] + commands[first + 1:second] + commands[second + 1:]
                if smaller and judge(smaller):
                    commands = smaller
                    changed = True
                    break
            if changed:
                break
    return commands


def command_text(text):
    return " ".join(text.decode(errors="replace").split())


def where_it_stops(pair, finding):
    """For a run that stops early: the command it stops at, as the shortest prefix of
    the script that shows the same finding; "at the end of input" when the
    candidate answered every command of that prefix first."""
    judge = pair.judge_smaller(finding)
    for length in range(1, len(finding.commands) + 1):
        found = judge(finding.commands[:length])
        if found is None:
            continue
        _, _, text = finding.commands[length - 1]
        answered = len(found.got.stdout.split(b"\n")) >= len(found.expected.stdout.split(b"\n"))
        if answered and found.expected.stdout:
            return f"at the end of input, after command {length} (`{command_text(text)}`)"
        return f"at command {length} (`{command_text(text)}`)"
    return None
