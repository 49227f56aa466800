"""The reports of a grading: from one grade JSON, a terminal table, Markdown,
JUnit XML and one self-contained HTML page; shard reports merged into one.

    grade_report.py [--out DIR] [--width N] [--colour auto|always|never] REPORT.json...
    grade_report.py --merge-junit OUT.xml JUNIT.xml...

Given several grade JSONs (the shards of one grading), they are merged first.
The table is printed; with --out, every format is written into DIR (table.txt,
report.md, report.json, junit.xml, report.html).
"""

import argparse
import json
import os
import sys
import xml.etree.ElementTree as ET

from .grade_report import UNBOXED, terminal_text, unboxed
from .grade_report_html import html
from .grade_report_junit import junit, merge_junit
from .grade_report_markdown import markdown
from .grade_report_merge import merge
from .grade_report_text import table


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
