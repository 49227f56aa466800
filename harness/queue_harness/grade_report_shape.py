"""A grade report read back: each field checked to be of its kind before any format reads it."""

import math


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
