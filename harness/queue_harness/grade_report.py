"""The grade report's model: a row per submission, a cell per class, the notes above them, and the
one escape of what a submission wrote.

A row is a submission, a column one of the classes of difference, then the unit
tests. A cell is "pass", "not run", or the class's shortest script over the
submission's programs, as `int: a -1 i 0 p (3)`: the program, the commands, and
how many there are.
"""

import re
import unicodedata

from . import builds
from .grade_report_shape import _shape, shaped, shaped_submission


UNIT = "unit tests"
PROGRAM_ORDER = [f"queue-{name}" for name in builds.PROGRAMS]

# Headers from the longest to the shortest; the shortest fits the narrowest cell.
HEADERS = {
    "output": ["output", "out"],
    "crash": ["crash", "crsh"],
    "time-out": ["time-out", "t/o"],
    "leak": ["leak"],
    "memory error": ["memory error", "mem err", "mem"],
    "undefined behaviour": ["undefined behaviour", "undef", "UB"],
    "allocation failure": ["allocation failure", "alloc", "allc"],
    "invariant": ["invariant", "invar", "inv"],
    "callback protocol": ["callback protocol", "callback", "cb"],
    "long queue": ["long queue", "long"],
    "cost": ["cost"],
    UNIT: ["unit tests", "unit"],
}
NARROWEST = 4  # "pass", "n/r" and a footnote mark "[12]" fit
NAME_WIDEST = 24
NOT_RUN, NOT_RUN_SHORT = "not run", "n/r"


# --- cells -------------------------------------------------------------------------

class Cell:
    """One cell: kind is "pass", "not run" or "fail"; text what the table shows;
    differences the comparison's differences behind a failing class cell."""

    def __init__(self, kind, text, differences=(), unit=None):
        self.kind, self.text, self.differences, self.unit = kind, text, list(differences), unit


class Row:
    """One submission: its cells by column, or one line spanning them (span)."""

    def __init__(self, submission, span=None, cells=None):
        self.submission, self.span, self.cells = submission, span, cells or {}

    @property
    def name(self):
        return self.submission["name"]

    def failing(self):
        return self.span is not None or any(cell.kind == "fail" for cell in self.cells.values())


# --- text ------------------------------------------------------------------------------
# Everything a submission wrote (its folder's name, its compiler's errors, its
# output, a comparison JSON it could once forge) reaches each format through the
# one function of that format: terminal_text for the terminal and table.txt,
# md_escape and md_code for Markdown, esc for HTML, xml_text for JUnit, json_text
# for JSON; each shows as an escape what could act or hide.

# What a terminal, an editor or a browser may act on or hide instead of showing:
# C0, DEL and C1 controls, format characters (the bidi overrides and isolates,
# the zero-width ones), line and paragraph separators, lone surrogates, and code
# points that are no character (U+FFFE; those not assigned yet).
_HIDDEN = {"Cc", "Cf", "Cs", "Cn", "Zl", "Zp"}
_NOT_ASCII_PRINTABLE = re.compile("[^\x20-\x7e]")
_SHORT_ESCAPES = {"\n": "\\n", "\t": "\\t", "\r": "\\r"}


def _escape(char):
    code = ord(char)
    return _SHORT_ESCAPES.get(char) or (f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}" if code < 0x10000
                                        else f"\\U{code:08x}")


def visible(text, keep=""):
    """Text with each character that could act or hide shown as an escape
    (\\x1b, \\u202e); those in keep (a page's newlines) are left. Its own output
    comes back unchanged."""
    text = "" if text is None else str(text)
    return _NOT_ASCII_PRINTABLE.sub(
        lambda match: match.group() if match.group() in keep or unicodedata.category(match.group()) not in _HIDDEN
        else _escape(match.group()), text)


def terminal_text(text):
    """Text for a terminal or a text file, one line: what could act or hide as an
    escape, and the backslash doubled so that it reads back."""
    return visible(("" if text is None else str(text)).replace("\\", "\\\\"))


def script_text(difference):
    return terminal_text(difference["script"].rstrip(" "))


def cell_text(difference, program):
    """The text of a failing cell, as terminal_text shows its parts."""
    short = terminal_text(program.removeprefix("queue-"))
    cost = difference.get("cost")
    if cost and not difference["script"].strip():
        # A cost difference has no script of its own: the operation and how it grows.
        candidate = sorted(cost.get("candidate") or [])
        growth = (f" {max(candidate[-1][1], 1) / max(candidate[0][1], 1):.1f}x"
                  if len(candidate) > 1 else "")
        return f"{short}: {terminal_text(cost.get('operation'))}{growth}"
    return f"{short}: {script_text(difference)} ({difference['commands']})"


def headline(program, difference):
    """The headline with its program named once."""
    text = difference["headline"]
    return text if text.startswith(program + ":") else f"{program}: {text}"


def columns(report):
    return _shape(report.get("classes"), ("list", "text"), "classes", [])[0] + [UNIT]


def cost_compared(data):
    """Whether the comparison compared a program's costs, as its JSON says (cost_compared); a program
    without the fact was not compared."""
    return data.get("cost_compared") is True


def shortest(entries):
    return min(entries, key=lambda entry: (entry[1]["commands"], len(entry[1]["script"]),
                                           PROGRAM_ORDER.index(entry[0]) if entry[0] in PROGRAM_ORDER else 99))


def row(report, submission):
    """The row of a submission: a spanning line when it was not graded, else one
    cell for each column. Its texts are as terminal_text shows them."""
    submission = shaped_submission(submission)
    status = submission["status"]
    error = submission.get("error")
    # Not graded: a build that failed, nothing to grade, the time limit, a
    # comparison that gave no report.
    if status != "graded":
        return Row(submission, span=terminal_text(f"{status or 'no status'}: {error}" if error else status or
                                                  "no status"))
    comparison = submission.get("comparison")
    if comparison and comparison.get("error") and comparison.get("status") == 2:
        return Row(submission, span=f"comparison could not run: {terminal_text(comparison['error'])}")
    programs = (comparison or {}).get("programs") or {}
    cells = {}
    for name in columns(report)[:-1]:
        found = [(program, difference) for program, data in programs.items()
                 for difference in data.get("differences", []) if difference["class"] == name]
        if found:
            program, difference = shortest(found)
            cells[name] = Cell("fail", cell_text(difference, program), sorted(
                found, key=lambda entry: PROGRAM_ORDER.index(entry[0]) if entry[0] in PROGRAM_ORDER else 99))
        elif not programs or (name == "cost" and not any(cost_compared(data)
                                                          for data in programs.values())):
            cells[name] = Cell("not run", NOT_RUN)
        else:
            cells[name] = Cell("pass", "pass")
    unit = submission.get("unit_tests")
    if not unit:
        cells[UNIT] = Cell("not run", NOT_RUN)
    elif unit.get("failed"):
        cells[UNIT] = Cell("fail", unit_text(unit), unit=unit)
    else:
        cells[UNIT] = Cell("pass", "pass", unit=unit)
    return Row(submission, cells=cells)


def unit_text(unit):
    """`3 of 29 failed`, and how many of those a fault stopped before their end:
    `3 of 29 failed, 2 stopped by a memory error`."""
    failed = unit["failed"]
    text = f"{len(failed)} of {unit.get('planned') or unit.get('ran') or len(failed)} failed"
    stops = sorted((unit.get("stops") or {}).items(), key=lambda item: -item[1])
    if stops:
        said = [f"{count} stopped by {how}" if len(failed) > 1 else f"stopped by {how}" for how, count in stops[:2]]
        text += ", " + ", ".join(said) + (", …" if len(stops) > 2 else "")
    return text


def rows(report):
    report = shaped(report)
    return [row(report, submission) for submission in report["submissions"]]


def row_label(submission):
    """The name, with the queues it has when it lacks one and its count of
    compiler warnings, as terminal_text shows it."""
    label = submission["name"]
    queues = submission.get("queues") or []
    if submission.get("status") == "graded" and queues and set(queues) != {"queue", "intq"}:
        label += f" [{', '.join(queues)}]"
    count = (submission.get("warnings") or {}).get("count")
    if count:
        label += f" ({counted(count, 'warning')})"
    return terminal_text(label)


def counted(count, word):
    return f"{count} {word}{'s' * (count != 1)}"


def warning_lines(report, all_rows):
    """For each submission its compilers warned of: its count and the first warning."""
    lines = []
    for r in all_rows:
        warnings = r.submission.get("warnings") or {}
        if warnings.get("count"):
            lines.append(terminal_text(f"{r.name}: {counted(warnings['count'], 'compiler warning')}, the first: "
                                       f"{warnings.get('first') or ''}"))
    return lines


UNBOXED = ("NOT SANDBOXED: graded with --no-sandbox, every submission ran as the grader's user, with the "
           "grader's files, network and processes in its reach; trust this report as far as you trust every "
           "submission")


def unboxed(report):
    """The warning that leads every format of a report graded outside the box, or None."""
    return UNBOXED if report.get("sandbox") is False else None


def report_notes(report):
    """The report's notes, then the hidden folders it skipped."""
    notes = list(report.get("notes") or [])
    if report.get("skipped"):
        notes.append("skipped, as hidden folders: " + ", ".join(report["skipped"]))
    return notes


def totals(report, all_rows):
    """The totals, short enough for the narrowest table (what was not graded and
    why is in its rows)."""
    graded = [r for r in all_rows if r.submission.get("status") == "graded"]
    failing = sum(1 for r in graded if r.failing())
    text = (f"{len(all_rows)} submission{'s' * (len(all_rows) != 1)}: {len(graded)} graded, {failing} failing, "
            f"{len(graded) - failing} passing")
    if len(all_rows) > len(graded):
        text += f"; {len(all_rows) - len(graded)} not graded"
    return text


def now_passing(report):
    """The remembered failures that pass now: (submission, program, class, script),
    as terminal_text shows them."""
    found = []
    for submission in report["submissions"]:
        for program, data in ((submission.get("comparison") or {}).get("programs") or {}).items():
            for old in data.get("remembered") or []:
                if old.get("passes"):
                    found.append(tuple(terminal_text(text) for text in (submission["name"], program, old["class"]))
                                 + (terminal_text(old["script"]).strip(),))
    return found


def now_passing_lines(report):
    return [f"{name}: {program}: an old failure now passes: {kind}, `{script}`"
            for name, program, kind, script in now_passing(report)]


def headline_facts(report):
    facts = [f"seed {terminal_text(report.get('seed'))}", f"{report.get('scripts')} scripts per program",
             f"timeout {report.get('timeout') or 0:g} s"]
    if report.get("shard"):
        facts.append(f"shard {terminal_text(report['shard'])}")
    if report.get("seconds") is not None:
        facts.append(f"{report['seconds']:.1f} s")
    return facts
