#!/usr/bin/env python3
"""Whether a grade report gives the submissions of make_submissions.py the
verdicts they should get.

    grade_check.py --expected OUT/expected.json REPORT.json

For each submission of the expected verdicts, its row of the report must show:
for a program given a class, a difference of that class, its shrunk script
short enough as the fault sweep demands (at most 10 commands; no bound for a
long queue or a cost); for "fails", some difference; for "pass", none. Every
program the report ran must have been expected, or pass. A submission whose
programs all pass must have a comparison that agreed and unit tests that ran
and passed, unless its verdict says "unit tests": "fails" (a fault that only
they find). A "build failed" row's error must name what the verdict says (the
file that does not compile, the function missing at the link). Prints one line
per submission, ok or what is wrong, and exits 1 when any is wrong.

The verdicts of make_hostile.py's expected.json (each under "row") may also
be: {STATUS: what it names} for any row the report spans instead of grading it
(`refused`, `time limit`, `comparison could not run`, ...), the spanning line
beginning with STATUS and naming what the verdict says; "unit tests": "pass"
or "fails" beside the programs' verdicts; and {"one of": [VERDICT, ...]}, met
when any of them is.
"""

import argparse
import json
import os
import sys

import fixture_faults

sys.path.insert(0, os.path.join(fixture_faults.ROOT, "harness"))
from queue_harness import grade_report  # noqa: E402, the report's own reading of a row

UNIT = grade_report.UNIT


def problems(expected, row):
    """What is wrong with a submission's row of the report ([] when nothing)."""
    expected = expected.get("row", expected)
    if "one of" in expected:
        found = [problems(choice, row) for choice in expected["one of"]]
        if any(not wrong for wrong in found):
            return []
        return ["none of the rows expected: " + " | ".join("; ".join(wrong) for wrong in found)]
    if row is None:
        return ["not in the report"]
    status, error = row.get("status"), row.get("error")
    spanned = [key for key in expected if not key.startswith("queue-") and key != UNIT]
    if spanned:
        [key] = spanned
        span = grade_report.row({}, row).span or ""
        if status != key and not span.startswith(key):
            return [f"status {status!r}, expected {key!r}"]
        said = error if status == key else span
        named = expected[key]
        return [] if named in (said or "") else [f"the error does not name {named}: {said!r}"]
    if status != "graded":
        return [f"status {status!r}, expected 'graded' ({error})"]
    comparison = row.get("comparison")
    if comparison is None:
        return ["no comparison"]
    ran = comparison.get("programs", {})
    wrong = []
    unit = expected.get(UNIT)
    expected = {program: verdict for program, verdict in expected.items() if program != UNIT}
    for program in sorted(set(expected) | set(ran)):
        verdict = expected.get(program, "pass")
        if program not in ran:
            wrong.append(f"{program} not run, expected {verdict}")
            continue
        differences = ran[program]["differences"]
        found = sorted(difference["class"] for difference in differences)
        if verdict == "pass":
            if found:
                wrong.append(f"{program}: {', '.join(found)}, expected to pass")
        elif verdict == "fails":
            if not found:
                wrong.append(f"{program}: no difference, expected one")
        else:
            of_class = [difference for difference in differences if difference["class"] == verdict]
            lengths = [difference["commands"] for difference in of_class]
            if not lengths:
                wrong.append(f"{program}: no {verdict} (found: {', '.join(found) or 'none'})")
            elif not any(fixture_faults.short_enough(verdict, difference["commands"], headline=difference["headline"])
                         for difference in of_class):
                wrong.append(f"{program}: {verdict} with {min(lengths)} commands, "
                             f"more than {fixture_faults.MAX_COMMANDS}")
    if all(verdict == "pass" for verdict in expected.values()):
        if comparison.get("status") != 0 or comparison.get("error"):
            wrong.append(f"comparison status {comparison.get('status')}, expected 0 ({comparison.get('error')})")
        units = row.get("unit_tests")
        if not units or not units["ran"]:
            wrong.append("no unit tests ran")
        elif units["failed"] and unit != "fails":
            wrong.append(f"unit tests failed: {', '.join(units['failed'])} ({units['first_failure']})")
    if unit is not None:
        kind = grade_report.row({}, row).cells[UNIT].kind
        if kind != {"pass": "pass", "fails": "fail"}[unit]:
            wrong.append(f"unit tests {kind}, expected to {'pass' if unit == 'pass' else 'fail'}")
    return wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--expected", required=True, help="expected.json of make_submissions.py")
    parser.add_argument("report", help="the grade report's JSON")
    options = parser.parse_args()
    with open(options.expected) as source:
        expected = json.load(source)
    with open(options.report) as source:
        rows = {row["name"]: row for row in json.load(source)["submissions"]}

    failures = 0
    for name in list(expected) + sorted(set(rows) - set(expected)):
        wrong = problems(expected[name], rows.get(name)) if name in expected else ["not one of the expected"]
        print(f"{'ok  ' if not wrong else 'FAIL'} {name}" + (f": {'; '.join(wrong)}" if wrong else ""))
        failures += bool(wrong)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
