"""The grade report as one self-contained HTML page (report.html)."""

import base64
import hashlib
import html as html_module

from .grade_report import (columns, counted, headline, headline_facts, now_passing_lines, report_notes, row_label,
                           rows, terminal_text, totals, unboxed, visible)
from .grade_report_shape import shaped
from .grade_report_text import cut_middle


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
