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
and passed. A "build failed" row's error must name what the verdict says (the
file that does not compile, the function missing at the link). Prints one line
per submission, ok or what is wrong, and exits 1 when any is wrong.
"""

import argparse
import json
import sys

import fault_sweep


def problems(expected, row):
    """What is wrong with a submission's row of the report ([] when nothing)."""
    if row is None:
        return ["not in the report"]
    status, error = row.get("status"), row.get("error")
    if "build failed" in expected:
        if status != "build failed":
            return [f"status {status!r}, expected 'build failed'"]
        named = expected["build failed"]
        return [] if named in (error or "") else [f"the error does not name {named}: {error!r}"]
    if status != "graded":
        return [f"status {status!r}, expected 'graded' ({error})"]
    comparison = row.get("comparison")
    if comparison is None:
        return ["no comparison"]
    ran = comparison.get("programs", {})
    wrong = []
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
            lengths = [difference["commands"] for difference in differences if difference["class"] == verdict]
            if not lengths:
                wrong.append(f"{program}: no {verdict} (found: {', '.join(found) or 'none'})")
            elif not any(fault_sweep.short_enough(verdict, length) for length in lengths):
                wrong.append(f"{program}: {verdict} with {min(lengths)} commands, "
                             f"more than {fault_sweep.MAX_COMMANDS}")
    if all(verdict == "pass" for verdict in expected.values()):
        if comparison.get("status") != 0 or comparison.get("error"):
            wrong.append(f"comparison status {comparison.get('status')}, expected 0 ({comparison.get('error')})")
        units = row.get("unit_tests")
        if not units or not units["ran"]:
            wrong.append("no unit tests ran")
        elif units["failed"]:
            wrong.append(f"unit tests failed: {', '.join(units['failed'])} ({units['first_failure']})")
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
