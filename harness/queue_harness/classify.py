"""Classifies a candidate's outcome against the reference's: the class and plain cause of a difference."""

from . import reports

# Every difference is of one of these classes, in the order reports list them.
CLASSES = ("output", "crash", "time-out", "leak", "memory error", "undefined behaviour", "allocation failure",
           "invariant", "callback protocol", "long queue", "cost")


def sanitizer_finding(report):
    """The class and a plain cause of a sanitizer's report: (class, cause)."""
    return reports.memory_cause(report) or ("memory error", "a sanitizer's report")


def harness_finding(expected, got):
    """The first of the allocation harness's findings in the candidate's run that
    the reference's run has not, or None."""
    theirs = {kind for kind, _ in reports.harness_findings(expected.stderr)}
    return next((found for found in reports.harness_findings(got.stderr) if found[0] not in theirs), None)


def first_difference(expected, got):
    """Where two transcripts part, as a phrase that quotes both sides."""
    def quoted(line):
        return f'"{line[:60]}..."' if len(line) > 63 else f'"{line}"'

    ours, theirs = expected.transcript(), got.transcript()
    for number, (a, b) in enumerate(zip(ours, theirs), 1):
        if a != b:
            if number == len(ours) and number == len(theirs):
                return f"ends {b} instead of {a}"
            return f"line {number} is {quoted(b)} instead of {quoted(a)}"
    if len(theirs) < len(ours):
        return f"no line {len(theirs) + 1}, where the reference has {quoted(ours[len(theirs)])}"
    return f"line {len(ours) + 1} is {quoted(theirs[len(ours)])}, where the reference has no more"


def classify(expected, got):
    """The class and cause of the candidate's outcome against the reference's, or
    None when they agree."""
    stderr = got.stderr.decode(errors="replace")
    check = reports.check_finding(stderr)
    if check:
        return check[0], f'"{check[1]}"'
    if got.report:
        return sanitizer_finding(got.report)
    harness = harness_finding(expected, got)
    if harness:
        return harness
    if got.signal_name is not None:
        return "crash", f"killed by {got.signal_name}"
    if got.timed_out is not None:
        return "time-out", f"timed out after {got.timed_out:g} s"
    if got.cut is not None:
        return "output", f"output cut at {got.cut} bytes"
    if not expected.same(got):
        return "output", first_difference(expected, got)
    return None
