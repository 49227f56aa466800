"""The grade reports of the shards of one grading merged into one."""

import json
import re

from .grade_report import terminal_text
from .grade_report_shape import _number, _what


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
