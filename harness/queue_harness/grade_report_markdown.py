"""The grade report in Markdown (report.md)."""

import re

from .grade_report import (columns, headline_facts, now_passing, report_notes, row_label, rows, terminal_text,
                           totals, unboxed, visible, warning_lines)
from .grade_report_shape import shaped
from .grade_report_text import cut_middle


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
