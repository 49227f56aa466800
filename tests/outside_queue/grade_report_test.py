#!/usr/bin/env python3
"""tools/grade_report.py on a sample grading (grade_report_sample.json beside
this file): a sound submission, one with a difference of most classes, a build
failure, one with only intq, one whose script holds control bytes, quotes and
markup, one with nothing to grade and one past the time limit. The table's cells
and its widths, the Markdown table's shape, JUnit and HTML that parse and hold
what they should, and shards merged back into the whole. Hostile texts in every
field that reaches a report, and reports of the wrong shape, in every format.

    grade_report_test.py [unittest options]
"""

import copy
import string
import html.parser
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")
TOOL = os.path.join(TOOLS, "grade_report.py")
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(TOOLS), "harness"))
from queue_harness import (grade_report, grade_report_files, grade_report_html, grade_report_junit,  # noqa: E402
                           grade_report_markdown, grade_report_merge, grade_report_text)

with open(os.path.join(HERE, "grade_report_sample.json"), encoding="utf-8") as sample_file:
    SAMPLE = json.load(sample_file)

HOSTILE = "hostile-script"
ANSI = re.compile("\x1b\\[[0-9;]*m")


def sample():
    return copy.deepcopy(SAMPLE)


def submission(report, name):
    return next(s for s in report["submissions"] if s["name"] == name)


class Cells(unittest.TestCase):
    def test_cells(self):
        # (submission, column): what the cell holds.
        expected = {
            ("sound", "output"): "pass", ("sound", "cost"): "pass", ("sound", "unit tests"): "pass",
            # The shortest over the programs: int's 3 commands, not str's 4.
            ("many-faults", "output"): "int: a -1 i 0 p (3)",
            ("many-faults", "crash"): "int: r 0 (1)",
            ("many-faults", "time-out"): "pass",
            ("many-faults", "leak"): "str: a w (1)",
            ("many-faults", "allocation failure"): "basic: i 0 (1)",
            ("many-faults", "invariant"): "int: a -1 a -1 r -1 (3)",
            ("many-faults", "callback protocol"): "int: a 0 c (2)",
            ("many-faults", "cost"): "int: push 8.1x",
            ("many-faults", "unit tests"): "2 of 64 failed",
            ("intq-only", "memory error"): "basic: a 0 g (2)",
            ("intq-only", "output"): "pass",
            # A program with differences has no cost compared; the other left it out.
            ("intq-only", "cost"): "not run",
            ("hostile-script", "output"): 'str: a <b>&amp;\\x01\\x1b[31m a "q\'uote"|`x` a ]]></pre>'
                                          '<script>alert(1)</script> p (4)',
            ("hostile-script", "cost"): "not run",
        }
        rows = {row.name: row for row in grade_report.rows(SAMPLE)}
        for (name, column), text in expected.items():
            with self.subTest(submission=name, column=column):
                self.assertEqual(rows[name].cells[column].text, text)
        long_queue = rows["many-faults"].cells["long queue"].text
        self.assertTrue(long_queue.startswith("basic: a 0 a 1 ") and long_queue.endswith("a 64 p (66)"), long_queue)
        spans = {"does-not-compile": "build failed: queue.c:12:5: error: expected ';' before 'return'",
                 "empty-folder": "nothing to grade: no queue.c, intq.c, queue.cpp, intq.cpp, queue.cc or intq.cc in "
                                 "submissions/empty-folder",
                 "slow": "time limit: stopped after 600 s"}
        for name, span in spans.items():
            self.assertEqual(rows[name].span, span)
        self.assertIsNone(rows["sound"].span)

    def test_a_unit_cell_says_what_stopped_its_tests(self):
        cases = [
            # the verdict's counts, the cell
            ({"ran": 29, "planned": 29, "failed": ["A"], "stops": {"a memory error": 1}},
             "1 of 29 failed, stopped by a memory error"),
            ({"ran": 29, "planned": 29, "failed": ["A", "B", "C"], "stops": {"a leak": 1, "a memory error": 2}},
             "3 of 29 failed, 2 stopped by a memory error, 1 stopped by a leak"),
            ({"ran": 20, "planned": 29, "failed": ["A"] * 9, "stops": {}}, "9 of 29 failed"),
            # A verdict of an older grader, with no plan or stops.
            ({"ran": 3, "failed": ["A"]}, "1 of 3 failed"),
        ]
        for unit, text in cases:
            with self.subTest(text):
                report = sample()
                submission(report, "sound")["unit_tests"] = unit
                self.assertEqual(grade_report.row(report, submission(report, "sound")).cells["unit tests"].text, text)

    def test_no_unit_tests_and_no_comparison_are_not_run(self):
        report = sample()
        sound = submission(report, "sound")
        sound["unit_tests"], sound["comparison"] = None, None
        row = grade_report.row(report, sound)
        self.assertEqual({cell.text for cell in row.cells.values()}, {"not run"})
        self.assertFalse(row.failing())


class CostNotCompared(unittest.TestCase):
    def test_a_program_whose_costs_were_not_compared_is_not_a_cost_pass(self):
        report = sample()
        sound = submission(report, "sound")
        self.assertEqual(grade_report.row(report, sound).cells["cost"].text, "pass")
        for data in sound["comparison"]["programs"].values():
            data["cost_compared"] = False
        self.assertEqual(grade_report.row(report, sound).cells["cost"].text, "not run")
        # A comparison without valgrind says so once, for every program.
        for data in sound["comparison"]["programs"].values():
            del data["cost_compared"]
        sound["comparison"]["notes"] = ["queue_compare: cost left out: valgrind is not installed"]
        self.assertEqual(grade_report.row(report, sound).cells["cost"].text, "not run")

    def test_the_comparisons_fact_decides_not_the_words_of_its_notes(self):
        # (fact for every program, notes of the comparison, the cost cell)
        cases = [(None, [], "not run"),
                 (True, ["queue_compare: cost left out: valgrind is not installed"], "pass"),
                 (False, ["queue-int: the costs were compared"], "not run"),
                 ("yes", [], "not run")]
        for fact, notes, cell in cases:
            with self.subTest(fact=fact, notes=notes):
                report = sample()
                sound = submission(report, "sound")
                for data in sound["comparison"]["programs"].values():
                    data.pop("cost_compared", None)
                    if fact is not None:
                        data["cost_compared"] = fact
                sound["comparison"]["notes"] = notes
                self.assertEqual(grade_report.row(report, sound).cells["cost"].text, cell)


class NowPassing(unittest.TestCase):
    def test_every_human_format_names_an_old_failure_that_passes(self):
        report = sample()
        sound = next(s for s in report["submissions"] if s["name"] == "sound")
        sound["comparison"]["programs"]["queue-int"]["remembered"] = [
            {"script": "a -1 i 0 p ", "failing": None, "class": "output", "passes": True},
            {"script": "r 0 ", "failing": None, "class": "crash", "passes": False}]
        line = "sound: queue-int: an old failure now passes: output, `a -1 i 0 p`"
        self.assertIn(line, grade_report_text.table(report, 200))
        self.assertIn("sound: queue-int: an old failure now passes: output, `a -1 i 0 p`",
                      grade_report_markdown.markdown(report))
        self.assertIn(html.escape(line, quote=False), grade_report_html.html(report))
        # A remembered failure that still fails is a difference, not a line of its own.
        self.assertNotIn("`r 0`", grade_report_text.table(report, 200))


class Unboxed(unittest.TestCase):
    def first_lines(self, report):
        """The first line of each format that a person reads (the JSON's first key)."""
        with tempfile.TemporaryDirectory() as folder:
            paths = grade_report_files.write_all(report, folder, width=120)
            lines = {kind: Path(path).read_text().splitlines()[0] for kind, path in paths.items()}
            lines["json"] = next(iter(json.loads(Path(paths["json"]).read_text()).items()))
            # The page's first element, before its heading.
            lines["html"] = Path(paths["html"]).read_text().split("<body>", 1)[1].split("<h1>", 1)[0]
        return lines

    def test_a_report_graded_outside_the_box_says_so_first_in_every_format(self):
        unboxed = dict(sample(), sandbox=False)
        for kind, line in self.first_lines(unboxed).items():
            with self.subTest(kind):
                self.assertIn("NOT SANDBOXED", str(line))
        for kind, line in self.first_lines(dict(sample(), sandbox=True)).items():
            with self.subTest(kind, boxed=True):
                self.assertNotIn("NOT SANDBOXED", str(line))

    def test_one_unboxed_shard_makes_the_merged_report_unboxed(self):
        shards = [dict(sample(), submissions=[s], shard=f"{k + 1}/2", sandbox=k == 0)
                  for k, s in enumerate(sample()["submissions"][:2])]
        self.assertIs(grade_report_merge.merge(shards).get("sandbox"), False)
        self.assertIsNone(grade_report.unboxed(grade_report_merge.merge([dict(shard, sandbox=True)
                                                                         for shard in shards])))

    def test_skipped_folders_are_named(self):
        text = grade_report_text.table(dict(sample(), skipped=[".git", ".hidden\x1b[2J"]), 200)
        self.assertIn("note: skipped, as hidden folders: .git, .hidden\\x1b[2J", text)


class Table(unittest.TestCase):
    def footnotes(self, text):
        return dict(re.findall(r"^  \[(\d+)\] (.*)$", text, re.M))

    def test_widths(self):
        rows = {row.name: row for row in grade_report.rows(SAMPLE)}
        failing = [(name, column, cell.text) for name, row in rows.items() if row.span is None
                   for column, cell in row.cells.items() if cell.kind == "fail"]
        for width in (80, 100, 120, 160, 200):
            with self.subTest(width=width):
                text = grade_report_text.table(SAMPLE, width)
                lines = text.splitlines()
                self.assertLessEqual(max(len(line) for line in lines), width)
                self.assertEqual(lines[-1], "7 submissions: 4 graded, 3 failing, 1 passing; 3 not graded")
                notes = self.footnotes(text)
                for name, column, cell in failing:
                    line = next(line for line in lines if line.startswith(name))
                    if cell in line:
                        continue
                    # Cut: the row has a mark whose note starts as the cell does.
                    marks = [n for n in re.findall(r"\[(\d+)\]", line)
                             if notes.get(n, "").startswith(f"{name}, {column}: {cell[:20]}")]
                    self.assertEqual(len(marks), 1, f"{name}, {column} at width {width}:\n{text}")
                span = next(line for line in lines if line.startswith("does-not-compile"))
                self.assertIn("build failed: queue.c:12:5: error: expected ';' befor", span)
        wide = grade_report_text.table(SAMPLE, 200)
        self.assertIn("int: r 0 (1)", wide)
        self.assertIn("memory error", wide.splitlines()[0])
        narrow = grade_report_text.table(SAMPLE, 80)
        self.assertRegex(narrow, r"legend: .*\bmem memory error\b")
        self.assertIn("[7] many-faults, long queue: basic: a 0 a 1", narrow)
        self.assertIn("a 64 p (66)", narrow)

    def test_colour_only_when_asked(self):
        plain = grade_report_text.table(SAMPLE, 120)
        self.assertNotIn("\x1b", plain)
        coloured = grade_report_text.table(SAMPLE, 120, colour=True)
        self.assertIn("\x1b[31m", coloured)
        self.assertEqual(ANSI.sub("", coloured), plain)


class Markdown(unittest.TestCase):
    def test_table_shape(self):
        text = grade_report_markdown.markdown(SAMPLE)
        self.assertIn("7 submissions: 4 graded, 3 failing, 1 passing; 3 not graded.", text)
        rows = [line for line in text.splitlines() if line.startswith("|")]
        self.assertEqual(len(rows), 2 + len(SAMPLE["submissions"]))
        for line in rows:
            # A pipe of the table is one that no backslash escapes.
            self.assertEqual(len(re.findall(r"(?<!\\)\|", line)), 14, line)
        hostile = next(line for line in rows if line.startswith(f"| {HOSTILE}"))
        self.assertIn("`str: a <b>&amp;", hostile)
        self.assertIn('"q\'uote"|`x`', text)  # whole in the list below the table


def parse_junit(text):
    root = ET.fromstring(text.encode("utf-8"))
    return root, {suite.get("name"): suite for suite in root.iter("testsuite")}


class JUnit(unittest.TestCase):
    def test_counts(self):
        root, suites = parse_junit(grade_report_junit.junit(SAMPLE))
        self.assertEqual(list(suites), [s["name"] for s in SAMPLE["submissions"]])
        # submission: failures, errors, skipped, testcases
        expected = {"sound": (0, 0, 0, 12), "many-faults": (9, 0, 0, 12), "does-not-compile": (0, 1, 0, 1),
                    "intq-only": (1, 0, 1, 12), HOSTILE: (1, 0, 1, 12), "empty-folder": (0, 1, 0, 1),
                    "slow": (0, 1, 0, 1)}
        for name, (failures, errors, skipped, tests) in expected.items():
            with self.subTest(submission=name):
                suite = suites[name]
                counted = (len(suite.findall("testcase/failure")), len(suite.findall("testcase/error")),
                           len(suite.findall("testcase/skipped")), len(suite.findall("testcase")))
                self.assertEqual(counted, (failures, errors, skipped, tests))
                self.assertEqual(tuple(int(suite.get(key)) for key in ("failures", "errors", "skipped", "tests")),
                                 counted)
                self.assertEqual({case.get("classname") for case in suite.iter("testcase")}, {name})
        self.assertEqual(int(root.get("failures")), 11)
        build = suites["does-not-compile"].find("testcase")
        self.assertEqual(build.get("name"), "build")
        self.assertEqual(build.find("error").get("message"),
                         "build failed: queue.c:12:5: error: expected ';' before 'return'")
        output = suites["many-faults"].find("testcase[@name='output']/failure")
        self.assertEqual(output.get("message"), 'queue-int: output: line 3 is "QUEUE PRINT ITEM[0] = -1" instead of '
                                                '"QUEUE PRINT ITEM[0] = 0" (script 6 of seed 1)')
        # Both programs' differences of the class, each with its script, command and diff.
        for needed in ("a -1 i 0 p", "printf 'a -1 i 0 p ' | build-grade/many-faults/bin/queue-int",
                       "+QUEUE PRINT ITEM[0] = -1", "queue-str: output:", "3 of 5"):
            self.assertIn(needed, output.text)

    def test_any_bytes(self):
        report = sample()
        difference = submission(report, HOSTILE)["comparison"]["programs"]["queue-str"]["differences"][0]
        everything = "".join(chr(b) for b in range(256))
        difference["script"] = difference["headline"] = everything
        difference["diff"] = ["+" + everything]
        submission(report, "does-not-compile")["error"] = everything + "\ud800"
        text = grade_report_junit.junit(report)
        _, suites = parse_junit(text)
        failure = suites[HOSTILE].find("testcase[@name='output']/failure")
        self.assertIn("\\x00\\x01", failure.get("message"))
        self.assertIn("\\x1b", failure.text)
        self.assertIn("!\"#$%&'()", failure.get("message"))
        self.assertIn(":;<=>?", failure.get("message"))
        self.assertIsNone(re.search("[\x00-\x08\x0b\x0c\x0e-\x1f]", text))

    def test_merge_junit(self):
        first, second = shards()
        merged = grade_report_junit.merge_junit([grade_report_junit.junit(first), grade_report_junit.junit(second)])
        self.assertEqual(merged, grade_report_junit.junit(whole()))
        with self.assertRaisesRegex(ValueError, "sound"):
            grade_report_junit.merge_junit([grade_report_junit.junit(first), grade_report_junit.junit(first)])


class Page(html.parser.HTMLParser):
    """What the tests look at in the page: elements, ids, links and the text."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.ids, self.links, self.text, self.sources = [], set(), [], [], []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append(tag)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
        self.sources += [attrs[key] for key in ("src", "href") if key in attrs and tag != "a"]

    def handle_data(self, data):
        self.text.append(data)


def parse_page(text):
    page = Page()
    page.feed(text)
    page.close()
    return page


class Html(unittest.TestCase):
    def test_page(self):
        text = grade_report_html.html(SAMPLE)
        page = parse_page(text)
        self.assertNotIn("script", page.tags)
        self.assertEqual(page.sources, [])
        for link in page.links:
            self.assertTrue(link.startswith("#") and link[1:] in page.ids, link)
        body = "".join(page.text)
        hostile = ('a <b>&amp;\\x01\\x1b[31m a "q\'uote"|`x` a ]]></pre><script>alert(1)</script> p')
        self.assertIn(hostile, body)
        self.assertNotIn("\x01", text)
        costs = [d for s in SAMPLE["submissions"] if s.get("comparison")
                 for p in s["comparison"]["programs"].values() for d in p["differences"] if d.get("cost")]
        self.assertEqual(page.tags.count("svg"), len(costs))
        self.assertEqual(page.tags.count("polyline"), 2 * len(costs))
        for needed in ("queue length", "instructions of push", "instructions of erase", "candidate", "reference"):
            self.assertIn(needed, body)
        # Every failing cell links to a section.
        failing = sum(1 for row in grade_report.rows(SAMPLE) if row.span is None
                      for cell in row.cells.values() if cell.kind == "fail")
        self.assertEqual(sum(1 for link in page.links if link.startswith("#d")), failing)
        self.assertIn("+QUEUE PRINT ITEM[0] = -1", body)
        self.assertIn('class="del"', text)

    def test_chart_points(self):
        chart = grade_report_html.cost_chart({"operation": "push", "reference": [[200, 764], [2000, 764]],
                                        "candidate": [[200, 1021], [2000, 8221]]})
        svg = ET.fromstring(chart)
        lines = svg.findall("{http://www.w3.org/2000/svg}polyline")
        heights = [[float(point.split(",")[1]) for point in line.get("points").split()] for line in lines]
        candidate, reference = heights
        self.assertGreater(candidate[0] - candidate[1], 100)  # rises (smaller y is higher)
        self.assertEqual(reference[0], reference[1])


def shards():
    first, second = sample(), sample()
    names = sorted(s["name"] for s in SAMPLE["submissions"])
    first["submissions"] = [s for s in first["submissions"] if names.index(s["name"]) % 2 == 0]
    second["submissions"] = [s for s in second["submissions"] if names.index(s["name"]) % 2 == 1]
    first["shard"], second["shard"] = "1/2", "2/2"
    first["seconds"], second["seconds"] = 30.0, 11.5
    return first, second


def whole():
    report = sample()
    report["submissions"].sort(key=lambda s: s["name"])
    return report


class Merge(unittest.TestCase):
    def test_shards_make_the_whole(self):
        first, second = shards()
        self.assertEqual(grade_report_merge.merge([second, first]), whole())
        partial = grade_report_merge.merge([first])
        self.assertEqual(partial["shard"], "1/2")

    def test_clash_and_disagreement(self):
        first, second = shards()
        second["submissions"].append(copy.deepcopy(first["submissions"][0]))
        with self.assertRaisesRegex(ValueError, first["submissions"][0]["name"] + " is in shard 1/2 and in shard 2/2"):
            grade_report_merge.merge([first, second])
        first, second = shards()
        second["seed"] = "7"
        merged = grade_report_merge.merge([first, second])
        self.assertEqual(merged["notes"], ['the shards differ in seed: "1" in shard 1/2, "7" in shard 2/2'])
        self.assertIn("note: the shards differ in seed", grade_report_text.table(merged, 120))
        self.assertIn("the shards differ in seed", grade_report_html.html(merged))


class Files(unittest.TestCase):
    def test_command_writes_every_format(self):
        first, second = shards()
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for index, shard in enumerate((first, second)):
                paths.append(os.path.join(folder, f"shard{index}.json"))
                with open(paths[-1], "w", encoding="utf-8") as out:
                    json.dump(shard, out)
            out = os.path.join(folder, "out")
            done = subprocess.run([sys.executable, TOOL, "--out", out, "--width", "100", *paths],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("7 submissions: 4 graded, 3 failing, 1 passing; 3 not graded", done.stdout)
            names = {"table": "table.txt", "markdown": "report.md", "json": "report.json", "junit": "junit.xml",
                     "html": "report.html"}
            for kind, name in names.items():
                self.assertIn(f"{kind}: {os.path.join(out, name)}", done.stdout)
            with open(os.path.join(out, "report.json"), encoding="utf-8") as text:
                self.assertEqual(json.load(text), whole())
            with open(os.path.join(out, "junit.xml"), encoding="utf-8") as text:
                self.assertEqual(text.read(), grade_report_junit.junit(whole()))
            clash = subprocess.run([sys.executable, TOOL, paths[0], paths[0]], capture_output=True, text=True,
                                   timeout=60)
            self.assertEqual(clash.returncode, 2)
            self.assertIn("grade_report: submission", clash.stderr)


# --- hostile texts -------------------------------------------------------------------

# (text a submission wrote, how the table shows it, how a page or JUnit shows it
# when that differs: there a backslash is not doubled).
HOSTILE_TEXTS = [
    ("\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07", None),
    ("\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", None),
    ("\x9b31m\x85", "\\x9b31m\\x85", None),
    ("\u202etxt.exe\u202c", "\\u202etxt.exe\\u202c", None),
    ("\u2066isolated\u2069\u200f", "\\u2066isolated\\u2069\\u200f", None),
    ("zero\u200bwidth\ufeff", "zero\\u200bwidth\\ufeff", None),
    ("nul\x00del\x7f", "nul\\x00del\\x7f", None),
    ("line\nbreak\rreturn\u2028", "line\\nbreak\\rreturn\\u2028", None),
    ("lone \ud800 surrogate", "lone \\ud800 surrogate", None),
    ("tick`s``|pipe\\|", "tick`s``|pipe\\\\|", "tick`s``|pipe\\|"),
    ("</code></pre><script>alert(1)</script>", None, None),
    ('" onmouseover="x', None, None),
    ("' autofocus onfocus='x", None, None),
    ("javascript:alert(1)", None, None),
    ("]]><x/>", None, None),
    ("[link](javascript:alert(1)) ![image](x.png) <https://example.invalid>", None, None),
    ("<img src=x onerror=alert(1)>&lt;b&gt;", None, None),
    ("# heading *em* _em_ www.example.invalid", None, None),
]


def hostile_report(text):
    """The sample with text in every field that reaches a report: a folder's name,
    a compiler's error, a headline, a script, a command, diff lines, a program's
    name (in a comparison JSON the submission forged), a cost's operation, unit
    test failures, notes."""
    report = sample()
    graded = submission(report, HOSTILE)
    graded["name"] = "graded " + text
    programs = graded["comparison"]["programs"]
    programs["queue-" + text] = programs.pop("queue-str")
    difference = programs["queue-" + text]["differences"][0]
    difference.update(headline=text, cause=text, script=f"a {text} p ", command=text, rerun=text, unsteady=text,
                      diff=["-" + text, "+" + text, " " + text])
    graded["comparison"]["notes"].append(text)
    graded["unit_tests"] = {"ran": 3, "failed": [text], "first_failure": text}
    graded["log"] = text
    graded["warnings"] = {"count": 2, "first": text}
    broken = submission(report, "does-not-compile")
    broken["name"], broken["error"], broken["path"] = "broken " + text, text, text
    cost = next(d for d in submission(report, "many-faults")["comparison"]["programs"]["queue-int"]["differences"]
                if d["class"] == "cost")
    cost["cost"]["operation"] = cost["cost"]["text"] = text
    report["notes"] = [text]
    return report


def hidden(text, allowed="\n"):
    """The characters of text that a terminal or a browser may act on or hide."""
    return sorted({char for char in text
                   if char not in allowed and unicodedata.category(char) in ("Cc", "Cf", "Cs", "Cn", "Zl", "Zp")})


SGR = re.compile("\x1b\\[(?:0|2|3[123])m")  # the table's own colours


def md_scan(line, in_table):
    """A line of Markdown as a renderer reads it: (its text, the markup outside
    code spans that no backslash escapes, the raw text outside code spans)."""
    text, bare, outside, i = [], [], [], 0
    while i < len(line):
        char = line[i]
        if char == "\\" and i + 1 < len(line) and line[i + 1] in string.punctuation:
            text.append(line[i + 1])
            outside.append(line[i:i + 2])
            i += 2
            continue
        if char == "`":
            fence = re.match("`+", line[i:]).group()
            close = re.compile(f"(?<!`){fence}(?!`)").search(line, i + len(fence))
            if close:
                code = line[i + len(fence):close.start()]
                if in_table:
                    code = code.replace("\\|", "|")
                if code.startswith(" ") and code.endswith(" ") and code.strip():
                    code = code[1:-1]
                text.append(code)
                outside.append(" ")
                i = close.end()
                continue
            text.append(fence)
            outside.append(fence)
            i += len(fence)
            continue
        if char in "<>[]&!|*_#`":
            bare.append(char)
        text.append(char)
        outside.append(char)
        i += 1
    return "".join(text), bare, "".join(outside)


def gfm_cells(line):
    """The pipes that split a table row: those no backslash escapes (a backslash
    escapes the next character whatever it is, code spans or not)."""
    pipes, i = 0, 0
    while i < len(line):
        if line[i] == "\\":
            i += 2
            continue
        pipes += line[i] == "|"
        i += 1
    return pipes


class PageParts(html.parser.HTMLParser):
    """Every element and attribute of a page, and its text."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attributes, self.ids, self.text = [], [], set(), []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.attributes += [(tag, key, value or "") for key, value in attrs]
        self.ids.update(value for key, value in attrs if key == "id")

    handle_startendtag = handle_starttag

    def handle_data(self, data):
        self.text.append(data)


PAGE_TAGS = {"html", "head", "meta", "title", "style", "body", "h1", "h2", "h3", "p", "table", "thead", "tbody",
             "tr", "th", "td", "a", "pre", "span", "code", "div", "svg", "line", "text", "polyline", "circle"}
PAGE_ATTRIBUTES = {"lang", "charset", "http-equiv", "content", "name", "class", "id", "href", "title", "colspan",
                   "xmlns", "width", "height", "viewbox", "role", "aria-label", "x", "y", "x1", "y1", "x2", "y2",
                   "stroke", "stroke-width", "font-size", "text-anchor", "transform", "points", "fill", "cx", "cy",
                   "r"}


class Checks:
    """What each format must never hold, whatever the report."""

    def check_terminal(self, text):
        self.assertEqual(hidden(SGR.sub("", text)), [], "a control or format character on the terminal")

    def check_markdown(self, text, columns):
        self.assertEqual(hidden(text), [])
        for line in text.splitlines():
            in_table = line.startswith("|")
            if in_table:
                self.assertEqual(gfm_cells(line), columns + 1, f"a row of {columns} cells: {line!r}")
            _, bare, outside = md_scan(line, in_table)
            # The report's own markup: emphasis, the title, notes as quotes, marks [N], the table.
            own = re.sub(r"\[\d+\]|^# |^> |^\d+\. ", "", outside).replace("*", "")
            for char in "<>[]&!_#`" + ("" if in_table else "|"):
                self.assertNotIn(char, re.sub(r"\\.", "", own), f"{char} unescaped in {line!r}")
            self.assertIsNone(re.search(r"(?<!\\)://|(?i:www)\.", outside), line)

    def check_markup(self, text):
        """The page's elements and attributes are the report's own, its links go
        to its own sections; its text."""
        page = PageParts()
        page.feed(text)
        page.close()
        self.assertLessEqual(set(page.tags), PAGE_TAGS)
        for tag, key, value in page.attributes:
            self.assertIn(key, PAGE_ATTRIBUTES, f"<{tag} {key}={value!r}>")
            if key == "href":
                self.assertTrue(value.startswith("#") and value[1:] in page.ids, value)
        return page

    def check_page(self, text):
        self.assertEqual(hidden(text, "\n\t"), [])
        page = self.check_markup(text)
        self.assertEqual(page.tags.count("meta"), 3)
        policy = next(value for tag, key, value in page.attributes if key == "content" and "default-src" in value)
        self.assertIn("script-src 'none'", policy)
        self.assertNotIn("unsafe-inline", policy)
        return "".join(page.text)

    def check_junit(self, text):
        self.assertEqual(hidden(text), [])
        root = ET.fromstring(text.encode("utf-8"))
        values = []
        for element in root.iter():
            values += [element.text or "", element.tail or ""] + list(element.attrib.values())
            self.assertLessEqual(set(element.attrib), {"name", "tests", "failures", "errors", "skipped", "time",
                                                       "value", "classname", "message", "type"})
        self.assertEqual(hidden("".join(values), "\n\t"), [])
        return "\n".join(values)

    def check_json(self, text, report):
        self.assertRegex(text, "^[\x20-\x7e\n]*$")
        self.assertEqual(json.loads(text), report)


class Hostile(Checks, unittest.TestCase):
    def contains(self, text, needed, where):
        self.assertTrue(needed in text, f"{needed!r} is not in the {where}")

    def test_every_field_in_every_format(self):
        for text, shown, page_shown in HOSTILE_TEXTS:
            shown = shown or text
            page_shown = page_shown or shown
            with self.subTest(text=text), tempfile.TemporaryDirectory() as folder:
                report = hostile_report(text)
                columns = len(report["classes"]) + 2
                paths = grade_report_files.write_all(report, folder)
                written = {}
                for kind, path in paths.items():
                    with open(path, encoding="utf-8") as file:
                        written[kind] = file.read()
                wide = grade_report_text.table(report, 1000)
                for table in (written["table"], wide, grade_report_text.table(report, 80, colour=True)):
                    self.check_terminal(table)
                # Whole in the wide table: the names, the error, the script, the program, the operation, the note.
                for needed in (f"graded {shown}", f"broken {shown}", f"build failed: {shown}",
                               f"{shown}: a {shown} p (4)", f"int: {shown} 8.1x", f"note: {shown}",
                               f"graded {shown}: 2 compiler warnings, the first: {shown}"):
                    self.contains(wide, needed, "table")
                self.check_markdown(written["markdown"], columns)
                rendered = "\n".join(md_scan(line, line.startswith("|"))[0]
                                     for line in written["markdown"].splitlines())
                for needed in (f"graded {shown}", f"broken {shown}", f"build failed: {shown}", f"note: {shown}",
                               f"{shown}: a {shown} p (4)", f"graded {shown}: 2 compiler warnings, the first: {shown}"):
                    self.contains(rendered, needed, "Markdown")
                # What the row has (names, the error, the script) as the table shows it; the headline,
                # the command, the diff lines, a unit test's failure as they are, but escaped.
                page = self.check_page(written["html"])
                for needed in (f"graded {shown}", f"build failed: {shown}", f"a {shown} p", f"-{page_shown}",
                               f"+{page_shown}", f"queue-{page_shown}: {page_shown}", f"\n{page_shown}\n",
                               f"instructions of {page_shown}", "2 compiler warnings, the first:"):
                    self.contains(page, needed, "page")
                junit = self.check_junit(written["junit"])
                for needed in (f"\ngraded {page_shown}\n", f"build failed: {shown}", f"    a {shown} p",
                               f"\n-{page_shown}\n", f"queue-{page_shown}: {page_shown}", f"failed: {page_shown}\n",
                               f"\n{page_shown}\n"):
                    self.contains(junit, needed, "JUnit")
                self.check_json(written["json"], report)

    def test_a_pipe_after_a_backslash_stays_in_its_cell(self):
        # (a cell's code, as the cell shows it): a pipe after an odd run of backslashes costs one more.
        for text, shown in (("a|b", "a|b"), ("a\\|b", "a\\\\|b"), ("a\\\\|b", "a\\\\|b"), ("||", "||"),
                            ("\\", "\\"), ("`|`", "`|`")):
            with self.subTest(text=text):
                line = f"| {grade_report_markdown.md_code(text)} |"
                self.assertEqual(gfm_cells(line), 2, line)
                self.assertEqual(md_scan(line, True)[0][2:-2], shown)


# --- reports of the wrong shape --------------------------------------------------------

def forge(report, path, value):
    """The report with value at path (keys and indexes, a name for a submission)."""
    target = report
    for key in path[:-1]:
        target = submission(target, key) if isinstance(target, dict) and key in {s["name"] for s in
                                                                                   target.get("submissions", [])} \
            else target[key]
    if value is DELETE:
        del target[path[-1]]
    else:
        target[path[-1]] = value
    return report


DELETE = object()
INT_OUTPUT = ("many-faults", "comparison", "programs", "queue-int", "differences", 0)
COST = ("many-faults", "comparison", "programs", "queue-int", "differences", 4, "cost")
FORGED = [
    (INT_OUTPUT + ("commands",), "<script>alert(1)</script>"),
    (INT_OUTPUT[:-1] + (1, "commands"), "<script>alert(1)</script>"),  # the crash's, alone in its class
    (INT_OUTPUT + ("commands",), None),
    (INT_OUTPUT + ("commands",), 10 ** 30),
    (INT_OUTPUT + ("diff_left_out",), "<img src=x onerror=alert(1)>"),
    (INT_OUTPUT + ("shrunk_from",), {"a": 1}),
    (INT_OUTPUT + ("diff",), "-not a list"),
    (INT_OUTPUT + ("diff",), [1, None, "+line"]),
    (INT_OUTPUT + ("headline",), 5),
    (INT_OUTPUT + ("script",), DELETE),
    (INT_OUTPUT + ("class",), ["output"]),
    (INT_OUTPUT[:-1], {"0": "not a list"}),
    (INT_OUTPUT[:-1] + (0,), "not an object"),
    (COST, "push"),
    (COST + ("candidate",), [["200", 1021], [1], [float("inf"), 3], [10 ** 20, 4], [2000, 8221]]),
    (COST + ("reference",), "none"),
    (("many-faults", "comparison", "programs"), ["queue-int"]),
    (("many-faults", "comparison", "programs", "queue-int"), "x"),
    (("many-faults", "comparison"), []),
    (("many-faults", "comparison", "programs", "queue-int", "remembered"), [{"passes": True}, "x"]),
    (("many-faults", "unit_tests"), "64 of 64"),
    (("many-faults", "unit_tests", "failed"), "QueueTest.X"),
    (("many-faults", "unit_tests", "failed"), [1, None]),
    (("many-faults", "unit_tests", "ran"), "64"),
    (("many-faults", "seconds"), "12.9"),
    (("many-faults", "queues"), "queue"),
    (("many-faults", "name"), DELETE),
    (("many-faults", "name"), 7),
    (("many-faults", "status"), DELETE),
    (("does-not-compile", "error"), {"error": "x"}),
    (("submissions", 0), "not a submission"),
    (("submissions",), {"sound": {}}),
    (("classes",), "output"),
    (("classes",), [1, None, ["x"], "output"]),
    (("notes",), "a note"),
    (("seconds",), "41.5"),
    (("timeout",), "10"),
    (("scripts",), [200]),
    (("seed",), {"a": 1}),
    (("shard",), 3),
]


class ForgedShape(Checks, unittest.TestCase):
    def test_every_writer_renders_what_it_can_and_says_what_is_malformed(self):
        for path, value in FORGED:
            with self.subTest(path=path, value=value):
                report = forge(sample(), path, value)
                table = grade_report_text.table(report, 120)
                self.check_terminal(table)
                markdown = grade_report_markdown.markdown(report)
                page = self.check_page(grade_report_html.html(report))
                junit = grade_report_junit.junit(report)
                self.check_junit(junit)
                self.check_json(grade_report_files.json_text(report), report)
                for text in (table, markdown, page):
                    self.assertIn("malformed in the report", text)
                if path[0] not in ("submissions", "classes"):
                    self.assertRegex(table, r"(?m)^sound +pass +pass")  # the others as they were
                if path[0] in {s["name"] for s in SAMPLE["submissions"]} and path[1:] != ("name",):
                    self.assertIn('<property name="malformed" value="', junit)
                grade_report.rows(report)

    def test_a_report_that_is_no_object(self):
        for report in ([], "report", None, 3):
            with self.subTest(report=report):
                self.assertIn("malformed in the report", grade_report_text.table(report, 120))
                self.assertIn("malformed in the report", grade_report_markdown.markdown(report))
                self.assertIn("malformed in the report", grade_report_html.html(report))
                self.assertIn("0 submissions", grade_report_junit.junit(report) + grade_report_text.table(report, 120))

    def test_merge(self):
        first, second = shards()
        forge(first, ("seconds",), "30")
        forge(first, ("shard",), "1/99999999999")
        forge(second, ("submissions", 0, "name"), None)
        merged = grade_report_merge.merge([first, second])
        self.assertEqual(len(merged["submissions"]), len(SAMPLE["submissions"]))
        self.assertEqual(merged["seconds"], 11.5)
        self.assertEqual(merged["shard"], "1/99999999999,2/2")
        self.assertIn("malformed in the report", grade_report_text.table(merged, 120))
        with self.assertRaisesRegex(ValueError, "report 2 is a list"):
            grade_report_merge.merge([first, []])
        # A name that clashes is said without its controls.
        first, second = shards()
        for shard in (first, second):
            shard["submissions"][0]["name"] = "\x1b]0;pwned\x07"
        with self.assertRaises(ValueError) as raised:
            grade_report_merge.merge([first, second])
        self.assertIn("submission \\x1b]0;pwned\\x07 is in shard 1/2", str(raised.exception))
        self.check_terminal(str(raised.exception))

    def test_merge_junit(self):
        hostile = grade_report_junit.junit(hostile_report("\x1b]0;pwned\x07\u202e"))
        forged = ('<testsuites><testsuite name="x&#x85;&#x202e;" tests="many" time="1e999">'
                  '<testcase name="\u009b2J"/></testsuite></testsuites>')
        merged = grade_report_junit.merge_junit([hostile, forged])
        self.check_junit(merged)
        self.assertIn('name="x\\x85\\u202e"', merged)
        self.assertIn("\\x1b]0;pwned\\x07\\u202e", merged)
        with self.assertRaisesRegex(ValueError, "is in two JUnit files"):
            grade_report_junit.merge_junit([forged, forged])


if __name__ == "__main__":
    unittest.main()
