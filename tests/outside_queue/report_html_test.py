#!/usr/bin/env python3
"""tools/grade_report.py's report.html in headless Chromium: a report whose every
name, output and number tries to run script is loaded, and none may run. Each
payload, if it ran, would add its mark to the document's title; Chromium's
--dump-dom gives the DOM once the page has run. Control pages (the same page with
the payloads put in raw) show that each payload does run where nothing escapes
it, and that the page's policy stops a script that got in all the same.

    report_html_test.py [unittest options]

Chromium is found as $CHROMIUM or `chromium` on PATH; without it the tests are
skipped.
"""

import copy
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from grade_report_test import SAMPLE, Checks, PageParts, grade_report_files  # noqa: E402, after the path that finds it

CHROMIUM = shutil.which(os.environ.get("CHROMIUM") or "chromium")
NO_CHROMIUM = (f"$CHROMIUM ({os.environ['CHROMIUM']}) names no program" if os.environ.get("CHROMIUM")
               else "chromium is not installed (apt-get install chromium)")
TITLE = "Grading report"

# Each payload with {run}, the script that adds its mark to the title (no quotes
# in it, so that it fits any attribute), and where a writer that escapes nothing
# would put it: text, or a double-quoted attribute.
PAYLOADS = [
    ("<script>{run}</script>", "text"),
    ('<img src=x onerror="{run}">', "text"),
    ('<svg onload="{run}"></svg>', "text"),
    ('"><img src=x onerror="{run}">', "attribute"),
    ('" autofocus onfocus="{run}" x="', "attribute"),
    ("</pre></code></a></td></p><script>{run}</script>", "text"),
    ("</title></style></textarea><script>{run}</script>", "text"),
    ('<iframe src="javascript:parent.{run}"></iframe>', "text"),
    ('<details open ontoggle="{run}">x</details>', "text"),
    ("]]><svg><script>{run}</script></svg><![CDATA[", "text"),
    ("\x1b]0;title\x07\u202e<script>{run}</script>", "text"),
    # These run only when clicked: the DOM must hold no such link.
    ('<a href="javascript:{run}">link</a>', None),
    ("javascript:{run}", None),
]


def mark(index):
    return f"PWNED-{index}"


def payload(index):
    return PAYLOADS[index][0].format(run=f"document.title+=/{mark(index)}/.source")


def hostile_submissions():
    """For each payload, a graded submission with it in every field of its row
    and differences (numbers included, as a forged comparison JSON could have
    them), and one whose build failed with it."""
    model = next(s for s in SAMPLE["submissions"] if s["name"] == "many-faults")
    entries = []
    for index in range(len(PAYLOADS)):
        text = payload(index)
        graded = copy.deepcopy(model)
        graded.update(name=f"{index} {text}", path=text, seconds=text, log=text,
                      unit_tests={"ran": text, "failed": [text, text], "first_failure": text})
        comparison = graded["comparison"]
        comparison["notes"] = [text]
        programs = comparison["programs"]
        programs["queue-" + text] = programs.pop("queue-int")
        for difference in programs["queue-" + text]["differences"]:
            difference.update(headline=text, cause=text, command=text, rerun=text, unsteady=text,
                              diff=["-" + text, "+" + text, "@@" + text], diff_left_out=text, shrunk_from=text)
            if difference["script"]:
                difference["script"] = f"a {text} p "
            if difference.get("cost"):
                difference["cost"].update(operation=text, text=text, candidate=[[text, 1], [200, 1021], [2000, 8221]])
        # A count that is text, alone in its class (the crash), where nothing compares it first.
        next(d for d in programs["queue-" + text]["differences"] if d["class"] == "crash")["commands"] = text
        entries.append(graded)
        entries.append({"name": f"{index} build {text}", "path": text, "seconds": 0.1, "status": "build failed",
                        "error": text, "queues": ["queue"], "log": text, "comparison": None, "unit_tests": None})
    return entries


def hostile_report():
    report = copy.deepcopy(SAMPLE)
    report["submissions"] = hostile_submissions()
    report["notes"] = [payload(index) for index in range(len(PAYLOADS))]
    report["classes"] = report["classes"] + [payload(0)]
    report["seed"] = report["shard"] = payload(1)
    return report


def control_page(page):
    """The page with every payload put in as a writer that escapes nothing would."""
    raw = []
    for index, (_, where) in enumerate(PAYLOADS):
        if where == "text":
            raw.append(f"<p>{payload(index)}</p>")
        elif where == "attribute":
            raw.append(f'<p><a href="#" title="{payload(index)}">cell</a></p>')
    return page.replace("<body>", "<body>" + "".join(raw), 1)


POLICY = re.compile('<meta http-equiv="Content-Security-Policy"[^>]*>')


def without_policy(page):
    stripped, count = POLICY.subn("", page)
    assert count == 1, "the page has no policy to take out"
    return stripped


class Load:
    """Chromium runs a page; its DOM after the page ran, and its console."""

    def __init__(self, path):
        self.folder = tempfile.TemporaryDirectory()
        command = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   f"--user-data-dir={self.folder.name}", "--enable-logging=stderr", "--v=0",
                   # Virtual time: handlers that wait (a focus, an image's error) run before the dump.
                   "--virtual-time-budget=3000", "--dump-dom", "file://" + path]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        errors="replace")

    def result(self):
        try:
            self.dom, self.log = self.process.communicate(timeout=120)
        finally:
            self.folder.cleanup()
        page = PageParts()
        page.feed(self.dom)
        page.close()
        self.page = page
        title = re.search("<title>(.*?)</title>", self.dom, re.S)
        self.title = title and title.group(1)
        self.refused = [line for line in self.log.splitlines()
                        if "CONSOLE" in line and "Content Security Policy" in line]
        return self


@unittest.skipUnless(CHROMIUM, NO_CHROMIUM)
class Browser(Checks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        paths = grade_report_files.write_all(hostile_report(), cls.folder.name)
        with open(paths["html"], encoding="utf-8") as file:
            page = file.read()
        variants = {"as written": page, "without its policy": without_policy(page),
                    "control": without_policy(control_page(page)), "control with the policy": control_page(page)}
        loads = {}
        for name, text in variants.items():
            path = os.path.join(cls.folder.name, name.replace(" ", "-") + ".html")
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            loads[name] = Load(path)
        # Side by side: each takes about a second.
        cls.loads = {name: load.result() for name, load in loads.items()}

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_detector_sees_each_payload_run(self):
        control = self.loads["control"]
        self.assertTrue(control.dom.strip(), control.log[-2000:])
        for index, (_, where) in enumerate(PAYLOADS):
            if where is not None:
                with self.subTest(payload=payload(index)):
                    self.assertIn(mark(index), control.title)

    def test_the_policy_stops_a_script_that_got_in(self):
        guarded = self.loads["control with the policy"]
        self.assertEqual(guarded.title, TITLE)
        self.assertTrue(guarded.refused, "no console line says the policy refused the payloads")

    def test_no_script_runs(self):
        # As written, and with the policy taken out: the escaping alone keeps every payload text.
        for name in ("as written", "without its policy"):
            with self.subTest(page=name):
                load = self.loads[name]
                self.assertTrue(load.dom.strip(), load.log[-2000:])
                self.assertEqual(load.title, TITLE)
                self.check_markup(load.dom)
                text = "".join(load.page.text)
                for index in range(len(PAYLOADS)):
                    shown = payload(index)
                    for char, escape in (("\x1b", "\\x1b"), ("\x07", "\\x07"), ("\u202e", "\\u202e")):
                        shown = shown.replace(char, escape)
                    self.assertIn(f"{index} {shown}", text)  # the names, shown whole
        # Nothing tried to run, and the page's own style was let through.
        self.assertEqual(self.loads["as written"].refused, [])


if __name__ == "__main__":
    unittest.main()
