#!/usr/bin/env python3
"""The reports of a grading: from one grade JSON, a terminal table, Markdown,
JUnit XML and one self-contained HTML page; shard reports merged into one.

    grade_report.py [--out DIR] [--width N] [--colour auto|always|never] REPORT.json...
    grade_report.py --merge-junit OUT.xml JUNIT.xml...

Given several grade JSONs (the shards of one grading), they are merged first.
The table is printed; with --out, every format is written into DIR (table.txt,
report.md, report.json, junit.xml, report.html).

A row is a submission, a column one of the classes of difference, then the unit
tests. A cell is "pass", "not run", or the class's shortest script over the
submission's programs, as `int: a -1 i 0 p (3)`: the program, the commands, and
how many there are.
"""

import argparse
import base64
import hashlib
import html as html_module
import json
import math
import os
import re
import shutil
import sys
import textwrap
import unicodedata
import xml.etree.ElementTree as ET

UNIT = "unit tests"
PROGRAM_QUEUE = {"queue-int": "queue", "queue-str": "queue", "queue-rec": "queue", "queue-basic": "intq"}
PROGRAM_ORDER = ["queue-int", "queue-str", "queue-rec", "queue-basic"]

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


# --- the report's shape -------------------------------------------------------------
# A report is JSON read back, and a submission could once write its own comparison
# JSON: before the writers read it, each field is checked to be of its kind. One
# that is not is left out (or, when the writers need it, set to its default), and
# a note says where.

# The records, field by field: a kind ("text", "count", "number", "flag",
# "scalar", "points" or a record's name), always there when it ends in "!" (its
# default when it is missing or not of its kind), else missing or null at will;
# or ("list", kind), or ("map", kind) by name.
SHAPES = {
    "report": {"seed": "scalar", "scripts": "count", "timeout": "number", "shard": "text", "seconds": "number",
               "classes": ("list", "text"), "notes": ("list", "text"), "sandbox": "flag", "interrupted": "flag",
               "skipped": ("list", "text")},
    "submission": {"name": "text!", "path": "text", "seconds": "number", "status": "text!", "error": "text",
                   "queues": ("list", "text"), "log": "text", "comparison": "comparison", "unit_tests": "unit",
                   "warnings": "warnings", "malformed": ("list", "text")},
    "warnings": {"count": "count!", "first": "text"},
    "comparison": {"error": "text", "status": "count", "notes": ("list", "text"), "programs": ("map", "program")},
    "program": {"differences": ("list", "difference"), "remembered": ("list", "remembered"),
                "notes": ("list", "text"), "cost_compared": "flag"},
    "difference": {"class": "text!", "headline": "text!", "script": "text!", "commands": "count!",
                   "shrunk_from": "count", "command": "text", "diff": ("list", "text"), "diff_left_out": "count",
                   "unsteady": "text", "rerun": "text", "cost": "cost"},
    "cost": {"operation": "text", "text": "text", "candidate": "points", "reference": "points"},
    "remembered": {"class": "text!", "script": "text!", "passes": "flag"},
    "unit": {"ran": "count", "planned": "count", "failed": ("list", "text"), "first_failure": "text",
             "stops": ("map", "count")},
}
BOUND = 1e15  # past it a number is no count or time of a grading (and breaks the chart's arithmetic)


def _number(value):
    return type(value) in (int, float) and math.isfinite(value) and abs(value) < BOUND


# Each kind: what it is called, its check, its default.
KINDS = {
    "text": ("text", lambda value: isinstance(value, str), ""),
    "count": ("a count", lambda value: type(value) is int and 0 <= value < BOUND, 0),
    "number": ("a number", _number, 0),
    "flag": ("true or false", lambda value: type(value) is bool, False),
    "scalar": ("text or a whole number",
               lambda value: isinstance(value, str) or (type(value) is int and _number(value)), ""),
    "points": ("a list of [length, instructions] pairs", lambda value: isinstance(value, list), []),
}
JSON_KINDS = {str: "text", int: "a number", float: "a number", bool: "true or false", list: "a list",
              dict: "an object", type(None): "null"}
MALFORMED_SAID = 20  # malformed parts said, at most, for each submission and for the report


def _what(value):
    return JSON_KINDS.get(type(value), type(value).__name__)


def _shape(value, kind, where, problems):
    """(value as kind, whether it is one); problems gets a line for each part that is not."""
    if isinstance(kind, tuple):
        container, item = kind
        out = [] if container == "list" else {}
        if value is None:
            return out, True
        if not isinstance(value, type(out)):
            problems.append(f"{where}: {_what(value)}, not {'a list' if out == [] else 'an object'}")
            return out, False
        for key, element in enumerate(value) if container == "list" else value.items():
            element, good = _shape(element, item, f"{where}[{key}]", problems)
            if good and container == "list":
                out.append(element)
            elif good:
                out[key] = element
        return out, True
    if kind in SHAPES:
        if not isinstance(value, dict):
            problems.append(f"{where}: {_what(value)}, not an object")
            return None, False
        return _record(value, kind, where, problems), True
    name, check, _ = KINDS[kind]
    if not check(value):
        problems.append(f"{where}: {_what(value)}, not {name}")
        return None, False
    if kind == "points":
        good = [point for point in value if isinstance(point, list) and len(point) == 2 and all(map(_number, point))]
        if len(good) != len(value):
            problems.append(f"{where}: {len(value) - len(good)} of its points not [length, instructions]")
        return good, True
    return value, True


def _record(data, name, where, problems):
    out = {}
    for key, kind in SHAPES[name].items():
        required = isinstance(kind, str) and kind.endswith("!")
        kind = kind.rstrip("!") if required else kind
        path = f"{where}.{key}" if where else key
        if data.get(key) is None and not required:
            if key in data:
                out[key] = _shape(None, kind, path, problems)[0] if isinstance(kind, tuple) else None
            continue
        if data.get(key) is None:
            problems.append(f"{path}: missing")
            out[key] = KINDS[kind][2]
            continue
        value, good = _shape(data[key], kind, path, problems)
        out[key] = value if good else KINDS[kind][2] if required else None
    return out


def _said(problems):
    if len(problems) <= MALFORMED_SAID:
        return problems
    return problems[:MALFORMED_SAID] + [f"and {len(problems) - MALFORMED_SAID} more"]


def shaped_submission(submission, problems=None):
    """A submission as the writers read it; its "malformed" says what was not as it
    should be (and problems, when given, gets those lines too)."""
    found = []
    if not isinstance(submission, dict):
        found.append(f"{_what(submission)}, not an object")
        submission = {}
    out = _record(submission, "submission", "", found)
    found = _said(found)
    out["malformed"] = (out.get("malformed") or []) + found
    if problems is not None:
        problems += found
    return out


def shaped(report):
    """The report as the writers read it: each malformed part said in its notes."""
    problems = []
    if not isinstance(report, dict):
        problems.append(f"{_what(report)}, not an object")
        report = {}
    out = _record(report, "report", "", problems)
    submissions, given = [], report.get("submissions")
    if not isinstance(given, (list, type(None))):
        problems.append(f"submissions: {_what(given)}, not a list")
    for index, submission in enumerate(given if isinstance(given, list) else []):
        found = []
        submissions.append(shaped_submission(submission, found))
        name = submissions[-1]["name"] or f"[{index}]"
        problems += [f"submission {name}: {line}" for line in found]
    out["submissions"] = submissions
    if problems:
        out["notes"] = (out.get("notes") or []) + [f"malformed in the report: {line}" for line in _said(problems)]
    return out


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


def cost_ran(comparison, program, data):
    """Whether costs were compared for a program: only once its scripts agree, and
    not when the comparison says it left them out."""
    if "cost_compared" in data:
        return data["cost_compared"]
    if any(difference["class"] != "cost" for difference in data.get("differences", [])):
        return False
    notes = list(data.get("notes", [])) + [note for note in comparison.get("notes", [])
                                           if note.startswith((program + ":", "queue_compare:"))]
    return not any("cost left out" in note for note in notes)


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
        elif not programs or (name == "cost" and not any(cost_ran(comparison, program, data)
                                                          for program, data in programs.items())):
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


# --- the terminal table --------------------------------------------------------------

COLOURS = {"pass": "\x1b[32m", "fail": "\x1b[31m", "not run": "\x1b[2m", "span": "\x1b[33m"}
RESET = "\x1b[0m"


def cut(text, width):
    return text if len(text) <= width else text[:max(width - 1, 0)] + "…"


def cut_middle(text, width):
    """A long script keeps its start and its end (and the count of commands)."""
    if len(text) <= width:
        return text
    head = (width - 1) * 2 // 3
    return text[:head] + "…" + text[len(text) - (width - 1 - head):]


def fit(natural, least, budget):
    """Column widths within budget: the widest shrink first, none below its least."""
    if sum(natural) <= budget:
        return list(natural)
    low, high = 0, max(natural)
    while low < high:
        cap = (low + high + 1) // 2
        if sum(max(m, min(n, cap)) for n, m in zip(natural, least)) <= budget:
            low = cap
        else:
            high = cap - 1
    return [max(m, min(n, low)) for n, m in zip(natural, least)]


def table(report, width=None, colour=False):
    """The table for a terminal of width columns (the terminal's own when None)."""
    if width is None:
        width = shutil.get_terminal_size((120, 24)).columns
    report = shaped(report)
    names = columns(report)
    all_rows = rows(report)
    labels = [row_label(r.submission) for r in all_rows]
    name_width = min(max([len("submission")] + [len(label) for label in labels]), max(NAME_WIDEST, width // 6))
    natural = [max([len(HEADERS.get(name, [terminal_text(name)])[0])] +
                   [len(r.cells[name].text) for r in all_rows if r.span is None]) for name in names]
    gap = 2 if name_width + sum(natural) + 2 * len(names) <= width else 1
    widths = fit(natural, [NARROWEST] * len(names), width - name_width - gap * len(names))

    notes, legend = [], {}

    def mark(text):
        notes.append(text)
        return f"[{len(notes)}]"

    def header(name, w):
        name = terminal_text(name)
        for choice in HEADERS.get(name, [name]):
            if len(choice) <= w:
                if choice != name:
                    legend[choice] = name
                return choice
        legend[cut(name, w)] = name
        return cut(name, w)

    def paint(text, kind):
        return f"{COLOURS[kind]}{text}{RESET}" if colour and kind in COLOURS else text

    lines = textwrap.wrap(unboxed(report), width) if unboxed(report) else []
    head = ["submission".ljust(name_width)] + [header(n, w).ljust(w) for n, w in zip(names, widths)]
    lines.append((" " * gap).join(head).rstrip())
    lines.append((" " * gap).join("-" * w for w in [name_width] + widths))
    span_width = sum(widths) + gap * (len(widths) - 1)
    for r, label in zip(all_rows, labels):
        if len(label) > name_width:
            label = mark(f"{label}") + " " + label
        first = cut(label, name_width).ljust(name_width)
        if r.span is not None:
            text = r.span
            if len(text) > span_width:
                m = mark(f"{terminal_text(r.name)}: {text}")
                text = cut(text, span_width - len(m) - 1) + " " + m
            lines.append(first + " " * gap + paint(text, "span"))
            continue
        out = [first]
        for name, w in zip(names, widths):
            cell = r.cells[name]
            text = cell.text
            if cell.kind == "not run" and len(text) > w:
                text = NOT_RUN_SHORT
                legend[NOT_RUN_SHORT] = NOT_RUN
            elif len(text) > w:
                m = mark(f"{terminal_text(r.name)}, {terminal_text(name)}: {text}")
                # A stub of a script says nothing: the mark alone, unless some of it fits.
                text = m if w - len(m) - 1 < 6 else cut(text, w - len(m)) + m
            out.append(paint(text, cell.kind) + " " * (w - len(text)))
        lines.append((" " * gap).join(out).rstrip())
    lines.append("")
    if legend:
        lines += textwrap.wrap("legend: " + "; ".join(f"{short} {full}" for short, full in legend.items()), width,
                               break_on_hyphens=False, subsequent_indent="  ")
    if notes:
        lines.append("cut short above" + (" (whole scripts in report.html):" if len(max(notes, key=len)) + 7 > width
                                          else ":"))
        lines.extend(cut_middle(f"  [{i}] {note}", width) for i, note in enumerate(notes, 1))
    warned = warning_lines(report, all_rows)
    if warned:
        lines.append("compiler warnings:")
        lines.extend(cut_middle(f"  {line}", width) for line in warned)
    for note in report_notes(report):
        lines += textwrap.wrap(f"note: {terminal_text(note)}", width, subsequent_indent="  ")
    for line in now_passing_lines(report):
        lines.append(cut_middle(line, width))
    lines += textwrap.wrap("; ".join(headline_facts(report)), width)
    lines.append(totals(report, all_rows))
    return "\n".join(lines) + "\n"


# --- Markdown ------------------------------------------------------------------------

MARKDOWN_CELL = 48


def md_escape(text):
    """Text that Markdown shows as it is: its markup (links, images, HTML, code
    spans, emphasis, a table's pipes, entities) escaped, and no web address that
    a renderer would make a link of (an e-mail address it may)."""
    text = re.sub(r"([\\`*_\[\]<>|#&!])", r"\\\1", visible(text))
    return re.sub(r"(?i)(www)\.", r"\1\\.", re.sub(r":(?=//)", r"\\:", text))


def md_code(text, in_table=True):
    """A code span that holds any text: fences longer than its runs of backticks,
    and in a table each pipe escaped (the table reads it first, and there a
    backslash escapes a backslash too)."""
    text = visible(text)
    longest = max((len(run) for run in re.findall("`+", text)), default=0)
    fence = "`" * (longest + 1)
    pad = " " if text.startswith("`") or text.endswith("`") or not text.strip() else ""
    span = f"{fence}{pad}{text}{pad}{fence}"
    if not in_table:
        return span
    return re.sub(r"(\\*)\|", lambda match: match.group(1) + "\\" * (1 + len(match.group(1)) % 2) + "|", span)


def markdown(report):
    """The table in Markdown, with a short summary above it."""
    report = shaped(report)
    names = columns(report)
    all_rows = rows(report)
    out = ([f"**{md_escape(unboxed(report))}**", ""] if unboxed(report) else []) + [
        "# Grading report", "", f"{totals(report, all_rows)}.", "",
           md_escape("; ".join(headline_facts(report))) + ".", ""]
    for note in report_notes(report):
        out.append(f"> note: {md_escape(terminal_text(note))}")
        out.append("")
    passing = now_passing(report)
    if passing:
        out += [f"- {md_escape(name)}: {md_escape(program)}: an old failure now passes: {md_escape(kind)}, "
                f"{md_code(script, False)}" for name, program, kind, script in passing] + [""]
    out.append("| submission | " + " | ".join(md_escape(terminal_text(name)) for name in names) + " |")
    out.append("|---" * (len(names) + 1) + "|")
    longer = []
    for r in all_rows:
        label = md_escape(row_label(r.submission))
        if r.span is not None:
            out.append(f"| {label} | **{md_escape(r.span)}** |" + " |" * (len(names) - 1))
            continue
        cells = []
        for name in names:
            cell = r.cells[name]
            if cell.kind != "fail":
                cells.append(cell.text if cell.kind == "pass" else f"*{cell.text}*")
                continue
            text = cell.text
            if len(text) > MARKDOWN_CELL:
                longer.append(f"{md_escape(terminal_text(r.name))}, {md_escape(terminal_text(name))}: "
                              f"{md_code(text, in_table=False)}")
                text = cut_middle(text, MARKDOWN_CELL)
                cells.append(f"{md_code(text)} [{len(longer)}]")
            else:
                cells.append(md_code(text))
        out.append(f"| {label} | " + " | ".join(cells) + " |")
    if longer:
        out += ["", "Cut short in the table:", ""]
        out += [f"{i}. {text}" for i, text in enumerate(longer, 1)]
    warned = warning_lines(report, all_rows)
    if warned:
        out += ["", "Compiler warnings:", ""] + [f"- {md_escape(line)}" for line in warned]
    out += ["", "A failing cell holds the class's shortest script over the submission's programs: "
            "the program, its commands, and how many there are."]
    return "\n".join(out) + "\n"


# --- JUnit XML -----------------------------------------------------------------------

def xml_text(text, lines=False):
    """Text for JUnit XML (which ElementTree then escapes): only characters that
    XML 1.0 holds, and none that would act or hide on a terminal that shows it;
    one line unless lines."""
    return visible(text, keep="\t\n" if lines else "")


def difference_body(program, difference):
    lines = [headline(program, difference), "",
             f"shortest script ({difference['commands']} commands, shrunk from {difference.get('shrunk_from')}):",
             f"    {terminal_text(difference['script'])}", "", f"    {difference.get('command') or ''}", ""]
    lines += difference.get("diff") or []
    if difference.get("diff_left_out"):
        lines.append(f"[{difference['diff_left_out']} more lines of the diff left out]")
    if difference.get("unsteady"):
        lines.append(f"[the candidate differs so in {difference['unsteady']} runs of this script]")
    if difference.get("cost"):
        lines.append(difference["cost"].get("text") or "")
    if difference.get("rerun"):
        lines += ["", f"rerun: {difference['rerun']}"]
    return "\n".join(xml_text(line) for line in lines)


def junit_suite(report, r):
    name = xml_text(r.name)
    suite = ET.Element("testsuite", name=name)
    seconds = r.submission.get("seconds") or 0
    properties = ET.SubElement(suite, "properties")
    for key, value in (("path", r.submission.get("path")), ("seed", report.get("seed")),
                       ("status", r.submission.get("status")),
                       *(("warnings", line) for line in warning_lines(report, [r])),
                       *(("malformed", line) for line in r.submission["malformed"])):
        ET.SubElement(properties, "property", name=key, value=xml_text(value))
    counts = {"tests": 0, "failures": 0, "errors": 0, "skipped": 0}
    if r.span is not None:
        status = r.submission.get("status")
        case = ET.SubElement(suite, "testcase", classname=name,
                             name="build" if status in ("build failed", "nothing to grade") else "grading")
        error = ET.SubElement(case, "error", message=xml_text(r.span), type=xml_text(status))
        log = r.submission.get("log")
        error.text = xml_text(r.span) + (f"\nlog: {xml_text(log)}" if log else "")
        counts["tests"], counts["errors"] = 1, 1
    else:
        for column in columns(report):
            cell = r.cells[column]
            case = ET.SubElement(suite, "testcase", classname=name, name=xml_text(column))
            counts["tests"] += 1
            if cell.kind == "not run":
                ET.SubElement(case, "skipped", message="not run")
                counts["skipped"] += 1
            elif cell.kind == "fail":
                counts["failures"] += 1
                if cell.unit is not None:
                    unit = cell.unit
                    failure = ET.SubElement(case, "failure", message=xml_text(cell.text), type=UNIT)
                    failure.text = "\n".join(["failed: " + ", ".join(map(xml_text, unit.get("failed", []))), "",
                                               xml_text(unit.get("first_failure"), lines=True)])
                else:
                    program, first = shortest(cell.differences)
                    failure = ET.SubElement(case, "failure", message=xml_text(headline(program, first)),
                                            type=xml_text(column))
                    failure.text = "\n\n".join(difference_body(p, d) for p, d in cell.differences)
    for key, value in counts.items():
        suite.set(key, str(value))
    suite.set("time", f"{seconds:.3f}")
    return suite


def _attribute_number(suite, key):
    """A suite's count or time; 0 for one that is no number (a file not ours)."""
    value = suite.get(key, "0")
    return float(value) if re.fullmatch(r"\d{1,12}(\.\d{1,12})?", value) else 0


def _suites_root(suites):
    root = ET.Element("testsuites", name="queue_grade")
    for key in ("tests", "failures", "errors", "skipped"):
        root.set(key, str(sum(int(_attribute_number(suite, key)) for suite in suites)))
    root.set("time", f"{sum(_attribute_number(suite, 'time') for suite in suites):.3f}")
    root.extend(suites)
    ET.indent(root)
    return ET.tostring(root, encoding="unicode", xml_declaration=False)


def junit(report):
    """JUnit XML: a testsuite for each submission, a testcase for each column."""
    report = shaped(report)
    text = _suites_root([junit_suite(report, r) for r in rows(report)])
    warning = f"<!-- {xml_text(unboxed(report)).replace('--', '- -')} -->" if unboxed(report) else ""
    return '<?xml version="1.0" encoding="UTF-8"?>' + warning + "\n" + text + "\n"


def merge_junit(texts):
    """One JUnit file of several, the suites in name order; a suite in two files is
    an error. Each text and attribute of the files is taken through xml_text."""
    suites = {}
    for text in texts:
        root = ET.fromstring(text)
        for element in root.iter():
            if any(visible(name) != name for name in [element.tag, *element.attrib]):
                raise ValueError(f"an element or attribute name that is not plain text: {terminal_text(element.tag)}")
            for key, value in element.attrib.items():
                element.set(key, xml_text(value, lines=True))
            element.text, element.tail = (None if part is None else xml_text(part, lines=True)
                                          for part in (element.text, element.tail))
        for suite in ([root] if root.tag == "testsuite" else root.iter("testsuite")):
            name = suite.get("name", "")
            if name in suites:
                raise ValueError(f"submission {terminal_text(name)} is in two JUnit files")
            suites[name] = suite
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + _suites_root([suites[n] for n in sorted(suites)]) + "\n"


# --- HTML ----------------------------------------------------------------------------

STYLE = """
body{font:14px/1.45 system-ui,sans-serif;margin:1.5em auto;max-width:76em;padding:0 1em;color:#1d1d1f}
h1{font-size:1.5em;margin:0 0 .2em}h2{font-size:1.2em;margin:2em 0 .4em;border-bottom:1px solid #ddd}
h3{font-size:1em;margin:1.4em 0 .3em}
.facts{color:#555}.note{background:#fff6d6;padding:.3em .6em;border-left:3px solid #e0b000}
table.grid{border-collapse:collapse;font-size:12.5px;width:100%}
.grid th,.grid td{border:1px solid #d8d8d8;padding:3px 6px;vertical-align:top;text-align:left}
.grid th{background:#f3f3f5;font-weight:600}.grid td.name{font-weight:600;white-space:nowrap}
td.pass{background:#e9f7ec;color:#17652b}td.notrun{color:#888;background:#fafafa}
td.fail{background:#fdecec}td.fail a{color:#a11;text-decoration:none;font-family:ui-monospace,monospace;
overflow-wrap:anywhere}td.fail a:hover{text-decoration:underline}td.span{background:#fff3df;color:#8a4b00}
code,pre{font-family:ui-monospace,SFMono-Regular,Menlo,monospace;font-size:12.5px}
pre{background:#f6f8fa;padding:.5em .7em;white-space:pre-wrap;overflow-wrap:anywhere;border:1px solid #e4e4e8;margin:.3em 0}
.headline{font-weight:600;color:#a11;word-break:break-word}
pre span{display:block}.del{color:#b31d28;background:#ffeef0}.add{color:#22863a;background:#e6ffed}
.hunk{color:#6f42c1}.label{color:#555;font-size:.9em;margin:.5em 0 0}
.chart{margin:.4em 0}.totals{font-weight:600}
"""


HTML_CELL = 40
# The page has no script of its own: its policy lets none run and loads nothing,
# and of styles only its own (by its hash), whatever markup a text might become.
POLICY = ("default-src 'none'; script-src 'none'; style-src 'sha256-"
          + base64.b64encode(hashlib.sha256(STYLE.encode("utf-8")).digest()).decode("ascii")
          + "'; base-uri 'none'; form-action 'none'")


def esc(text, lines=False):
    """Text for the page, in an element or a quoted attribute: markup and quotes
    escaped, and what could act or hide shown as an escape; one line unless lines
    (the text of a <pre>)."""
    return html_module.escape(visible(text, keep="\t\n" if lines else ""), quote=True)


def anchor(submission_index, column_index):
    return f"d{submission_index}-{column_index}"


def nice_ticks(low, high, count=4):
    """About count round values from low to high."""
    if high <= low:
        return [low]
    raw = (high - low) / count
    magnitude = 10 ** len(str(int(raw))) / 10 if raw >= 1 else 1
    step = min((m * magnitude for m in (1, 2, 2.5, 5, 10) if m * magnitude >= raw), default=raw)
    first = (low // step) * step
    ticks, value = [], first
    while value <= high + step * 1e-9:
        if value >= low - step * 1e-9:
            ticks.append(value)
        value += step
    return ticks


def short_number(value):
    if value >= 1_000_000:
        return f"{value / 1_000_000:g}M"
    if value >= 10_000:
        return f"{value / 1_000:g}k"
    return f"{value:,.0f}"


def cost_chart(cost):
    """An SVG of the operation's instructions against the queue's length: the
    candidate's line beside the reference's."""
    series = [("candidate", "#c0392b", cost.get("candidate") or []), ("reference", "#2c6fbb", cost.get("reference") or [])]
    points = [point for _, _, line in series for point in line]
    if not points:
        return ""
    w, h, left, right, top, bottom = 460, 240, 64, 110, 14, 44
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    x_low, x_high = 0, max(xs) or 1
    y_low, y_high = 0, max(ys) or 1
    y_ticks = nice_ticks(y_low, y_high)
    y_high = max(y_high, y_ticks[-1])
    x_ticks = nice_ticks(x_low, x_high)
    x_high = max(x_high, x_ticks[-1])

    def sx(x):
        return left + (x - x_low) / (x_high - x_low) * (w - left - right)

    def sy(y):
        return h - bottom - (y - y_low) / (y_high - y_low) * (h - top - bottom)

    operation = esc(cost.get("operation"))
    parts = [f'<svg class="chart" xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
             f'viewBox="0 0 {w} {h}" role="img" aria-label="instructions of {operation} against the queue\'s length">',
             f'<line x1="{left}" y1="{h - bottom}" x2="{w - right}" y2="{h - bottom}" stroke="#444"/>',
             f'<line x1="{left}" y1="{top}" x2="{left}" y2="{h - bottom}" stroke="#444"/>']
    for tick in x_ticks:
        x = sx(tick)
        parts.append(f'<line x1="{x:.1f}" y1="{h - bottom}" x2="{x:.1f}" y2="{h - bottom + 4}" stroke="#444"/>'
                     f'<text x="{x:.1f}" y="{h - bottom + 16}" font-size="11" text-anchor="middle">'
                     f'{short_number(tick)}</text>')
    for tick in y_ticks:
        y = sy(tick)
        parts.append(f'<line x1="{left - 4}" y1="{y:.1f}" x2="{w - right}" y2="{y:.1f}" stroke="#e4e4e4"/>'
                     f'<text x="{left - 7}" y="{y + 4:.1f}" font-size="11" text-anchor="end">'
                     f'{short_number(tick)}</text>')
    parts.append(f'<text x="{(left + w - right) / 2:.0f}" y="{h - 8}" font-size="12" text-anchor="middle">'
                 f'queue length</text>')
    parts.append(f'<text x="14" y="{(top + h - bottom) / 2:.0f}" font-size="12" text-anchor="middle" '
                 f'transform="rotate(-90 14 {(top + h - bottom) / 2:.0f})">instructions of {operation}</text>')
    for index, (name, colour, line) in enumerate(series):
        line = sorted(line)
        if not line:
            continue
        path = " ".join(f"{sx(x):.1f},{sy(y):.1f}" for x, y in line)
        parts.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"/>')
        for x, y in line:
            parts.append(f'<circle cx="{sx(x):.1f}" cy="{sy(y):.1f}" r="3" fill="{colour}">'
                         f'<title>{name}: {y:,.0f} instructions at length {x:,.0f}</title></circle>')
        legend_y = top + 8 + index * 18
        parts.append(f'<line x1="{w - right + 12}" y1="{legend_y}" x2="{w - right + 30}" y2="{legend_y}" '
                     f'stroke="{colour}" stroke-width="2"/><text x="{w - right + 35}" y="{legend_y + 4}" '
                     f'font-size="12">{name}</text>')
    parts.append("</svg>")
    return "".join(parts)


def diff_html(lines):
    out = []
    for line in lines:
        kind = ("hunk" if line.startswith("@@") else "del" if line.startswith("-") and not line.startswith("---")
                else "add" if line.startswith("+") and not line.startswith("+++") else "")
        out.append(f'<span class="{kind}">{esc(line)}</span>' if kind else f"<span>{esc(line)}</span>")
    # Each line a block of its own: newlines between them would show as blank lines.
    return "".join(out)


def difference_html(program, difference, ident):
    parts = [f'<div class="difference" id="{ident}">',
             f'<p class="headline">{esc(headline(program, difference))}</p>']
    if difference["script"].strip():
        parts += [f'<p class="label">shortest script: {esc(difference["commands"])} '
                  f'command{"s" * (difference["commands"] != 1)} (shrunk from {esc(difference.get("shrunk_from"))}):</p>',
                  f'<pre>{esc(terminal_text(difference["script"]))}</pre>']
    if difference.get("command"):
        parts += ['<p class="label">run it again:</p>', f'<pre>{esc(difference["command"])}</pre>']
    if difference.get("cost"):
        cost = difference["cost"]
        parts.append(f'<p>{esc(cost.get("text"))}</p>')
        parts.append(cost_chart(cost))
    if difference.get("diff"):
        left_out = difference.get("diff_left_out") or 0
        parts.append('<p class="label">the reference (-) and the candidate (+):</p>')
        parts.append(f'<pre>{diff_html(difference["diff"])}'
                     + (f'<span>[{esc(left_out)} more lines left out]</span>' if left_out else "") + "</pre>")
    if difference.get("unsteady"):
        parts.append(f'<p class="note">The candidate differs so in {esc(difference["unsteady"])} runs of this '
                     'script: it does not behave the same every time.</p>')
    if difference.get("rerun"):
        parts.append('<p class="label">the comparison again:</p>')
        parts.append(f'<pre>{esc(difference["rerun"])}</pre>')
    parts.append("</div>")
    return "\n".join(parts)


def html(report):
    """One self-contained page: the table, then every difference behind it."""
    report = shaped(report)
    names = columns(report)
    all_rows = rows(report)
    out = ['<!DOCTYPE html>', '<html lang="en"><head><meta charset="utf-8">',
           f'<meta http-equiv="Content-Security-Policy" content="{esc(POLICY)}">',
           '<meta name="viewport" content="width=device-width, initial-scale=1">',
           '<title>Grading report</title>', f'<style>{STYLE}</style></head><body>',
           *([f'<p class="warning"><strong>{esc(unboxed(report))}</strong></p>'] if unboxed(report) else []),
           '<h1>Grading report</h1>',
           f'<p class="totals">{esc(totals(report, all_rows))}</p>',
           f'<p class="facts">{esc("; ".join(headline_facts(report)))}</p>']
    for note in report_notes(report):
        out.append(f'<p class="note">{esc(note)}</p>')
    for line in now_passing_lines(report):
        out.append(f'<p class="note">{esc(line)}</p>')
    out.append('<table class="grid"><thead><tr><th>submission</th>'
               + "".join(f"<th>{esc(name)}</th>" for name in names) + "</tr></thead><tbody>")
    for s, r in enumerate(all_rows):
        cells = [f'<td class="name"><a href="#s{s}">{esc(row_label(r.submission))}</a></td>']
        if r.span is not None:
            cells.append(f'<td class="span" colspan="{len(names)}">{esc(r.span)}</td>')
        else:
            for c, name in enumerate(names):
                cell = r.cells[name]
                if cell.kind == "fail":
                    cells.append(f'<td class="fail"><a href="#{anchor(s, c)}" title="{esc(cell.text)}">'
                                 f'{esc(cut_middle(cell.text, HTML_CELL))}</a></td>')
                else:
                    cells.append(f'<td class="{cell.kind.replace(" ", "")}">{esc(cell.text)}</td>')
        out.append("<tr>" + "".join(cells) + "</tr>")
    out.append("</tbody></table>")
    for s, r in enumerate(all_rows):
        submission = r.submission
        out.append(f'<h2 id="s{s}">{esc(row_label(submission))}</h2>')
        facts = [submission.get("path"), submission.get("status")]
        if submission.get("seconds") is not None:
            facts.append(f"{submission['seconds']:.1f} s")
        out.append(f'<p class="facts">{esc("; ".join(str(f) for f in facts if f))}</p>')
        warnings = submission.get("warnings") or {}
        if warnings.get("count"):
            out.append(f'<p class="label">{esc(counted(warnings["count"], "compiler warning"))}, the first:</p>')
            out.append(f'<pre>{esc(warnings.get("first"))}</pre>')
        if r.span is not None:
            out.append(f'<p class="headline">{esc(r.span)}</p>')
            if submission.get("log"):
                out.append(f'<p class="label">the whole output: <code>{esc(submission["log"])}</code></p>')
            continue
        comparison = submission.get("comparison") or {}
        for note in comparison.get("notes") or []:
            out.append(f'<p class="note">{esc(note)}</p>')
        failing = False
        for c, name in enumerate(names):
            cell = r.cells[name]
            if cell.kind != "fail":
                continue
            failing = True
            out.append(f'<h3 id="{anchor(s, c)}">{esc(name)}</h3>')
            if cell.unit is not None:
                out.append(f'<p class="headline">{esc(cell.text)}</p>')
                out.append(f'<pre>{chr(10).join(map(esc, cell.unit.get("failed", [])))}</pre>')
                if cell.unit.get("first_failure"):
                    out.append('<p class="label">the first failure:</p>')
                    out.append(f'<pre>{esc(cell.unit["first_failure"], lines=True)}</pre>')
                continue
            for index, (program, difference) in enumerate(cell.differences):
                out.append(difference_html(program, difference, f"{anchor(s, c)}-{index}"))
        if not failing:
            out.append("<p>Every column that ran passes.</p>")
    out.append("</body></html>")
    return "\n".join(out) + "\n"


# --- shards --------------------------------------------------------------------------

def merge(reports):
    """One report of the shards of a grading: submissions in name order; shards
    that differ in seed, scripts, timeout or classes are merged with a note that
    says so; a submission in two shards is an error (ValueError). The shards are
    taken as they are (report.json keeps them whole): only what merging reads is
    checked for its kind."""
    if not reports:
        raise ValueError("no reports to merge")
    for index, report in enumerate(reports):
        if not isinstance(report, dict):
            raise ValueError(f"report {index + 1} is {_what(report)}, not an object")
    first = reports[0]
    merged = {key: value for key, value in first.items() if key not in ("submissions", "notes")}
    notes = [note for report in reports for note in _listed(report.get("notes"))]

    def shard_name(report, index):
        return f"shard {report.get('shard')}" if report.get("shard") else f"report {index + 1}"

    for key in ("seed", "scripts", "timeout", "classes"):
        values = [report.get(key) for report in reports]
        if any(value != values[0] for value in values):
            notes.append(f"the shards differ in {key}: " + ", ".join(
                f"{json.dumps(value)} in {shard_name(report, i)}" for i, (report, value) in enumerate(zip(reports, values))))
    classes = []
    for report in reports:
        classes += [name for name in _listed(report.get("classes")) if name not in classes]
    merged["classes"] = classes
    seen = {}
    for index, report in enumerate(reports):
        for submission in _listed(report.get("submissions")):
            name = submission.get("name") if isinstance(submission, dict) else None
            if not isinstance(name, str):
                continue  # its row says it has no name
            if name in seen:
                raise ValueError(terminal_text(f"submission {name} is in {seen[name]} and in "
                                               f"{shard_name(report, index)}"))
            seen[name] = shard_name(report, index)
    merged["submissions"] = sorted((s for report in reports for s in _listed(report.get("submissions"))),
                                   key=lambda s: str(s.get("name")) if isinstance(s, dict) else "")
    merged["seconds"] = sum(report.get("seconds") for report in reports if _number(report.get("seconds")))
    merged["shard"] = merged_shard([report.get("shard") for report in reports])
    # One shard graded outside the box makes the whole report so.
    if any(report.get("sandbox") is False for report in reports):
        merged["sandbox"] = False
    skipped = sorted({name for report in reports for name in _listed(report.get("skipped")) if isinstance(name, str)})
    if skipped:
        merged["skipped"] = skipped
    if notes:
        merged["notes"] = notes
    return merged


def _listed(value):
    return value if isinstance(value, list) else []


def merged_shard(shards):
    """None when the shards make a whole, else those that are there ("1,3/4")."""
    if any(not shard for shard in shards):
        return None
    parsed = [re.fullmatch(r"(\d{1,9})/(\d{1,9})", shard) if isinstance(shard, str) else None for shard in shards]
    totals_ = {match.group(2) for match in parsed if match}
    if None in parsed or len(totals_) != 1:
        return ",".join(str(shard) for shard in shards)
    total = totals_.pop()
    have = sorted({int(match.group(1)) for match in parsed})
    if have[0] == 1 and have[-1] == len(have) == int(total):
        return None
    return ",".join(str(k) for k in have) + "/" + total


# --- files ---------------------------------------------------------------------------

def json_text(report):
    """The report as JSON, every character past ASCII and every control as a \\u
    escape: the file is safe to show on a terminal as it is."""
    if unboxed(report):
        report = {"warning": UNBOXED, **report}
    return json.dumps(report, indent=1, ensure_ascii=True) + "\n"


def write_all(report, folder, width=160):
    """Every format into folder: {format: path}."""
    os.makedirs(folder, exist_ok=True)
    outputs = {"table": ("table.txt", table(report, width)), "markdown": ("report.md", markdown(report)),
               "json": ("report.json", json_text(report)),
               "junit": ("junit.xml", junit(report)), "html": ("report.html", html(report))}
    paths = {}
    for kind, (name, text) in outputs.items():
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        paths[kind] = path
    return paths


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("inputs", nargs="+", help="grade JSON files (shards are merged), or JUnit files")
    parser.add_argument("--out", help="folder to write every format into")
    parser.add_argument("--width", type=int, help="the table's width (default: the terminal's)")
    parser.add_argument("--colour", choices=("auto", "always", "never"), default="auto")
    parser.add_argument("--merge-junit", metavar="OUT", help="join the JUnit files given into OUT")
    options = parser.parse_args(argv)
    try:
        if options.merge_junit:
            texts = []
            for path in options.inputs:
                with open(path, encoding="utf-8") as text:
                    texts.append(text.read())
            merged = merge_junit(texts)
            with open(options.merge_junit, "w", encoding="utf-8") as out:
                out.write(merged)
            return 0
        reports = []
        for path in options.inputs:
            with open(path, encoding="utf-8") as text:
                reports.append(json.load(text))
        report = reports[0] if len(reports) == 1 else merge(reports)
    except (OSError, ValueError, RecursionError, ET.ParseError) as why:
        print(f"grade_report: {terminal_text(why)}", file=sys.stderr)
        return 2
    colour = options.colour == "always" or (options.colour == "auto" and sys.stdout.isatty())
    sys.stdout.write(table(report, options.width, colour=colour))
    if options.out:
        for kind, path in write_all(report, options.out).items():
            print(f"{kind}: {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
