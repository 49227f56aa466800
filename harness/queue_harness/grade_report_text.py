"""The grade report as a table for a terminal or table.txt."""

import shutil
import textwrap

from .grade_report import (HEADERS, NAME_WIDEST, NARROWEST, NOT_RUN, NOT_RUN_SHORT, columns, headline_facts,
                           now_passing_lines, report_notes, row_label, rows, terminal_text, totals, unboxed,
                           warning_lines)
from .grade_report_shape import shaped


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
