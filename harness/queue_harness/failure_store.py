"""Keeps each program's shrunk failing scripts in a folder and runs them first next time."""

import json
import os

from . import compare_report, shrink


def remember_path(directory, name):
    return os.path.join(directory, name + ".json") if directory else None


def remembered_failures(options, pair):
    """The failures kept for the program by an earlier --remember, as commands."""
    path = remember_path(options.remember, pair.name)
    if not path or not os.path.exists(path):
        return []
    with open(path) as kept:
        entries = json.load(kept)
    failures = []
    for entry in entries:
        commands = [(letter, tuple(element) if isinstance(element, list) else element, text.encode("latin-1"))
                    for letter, element, text in entry["commands"]]
        failures.append((entry, commands))
    return failures


def keep_failures(options, pair, records, not_run):
    """Rewrites the program's remembered failures: what fails now, and those kept
    from before that were not run."""
    path = remember_path(options.remember, pair.name)
    if not path:
        return
    os.makedirs(options.remember, exist_ok=True)
    kept = [{"script": r["script"], "failing": r["failing"], "class": r["class"], "commands": r["kept"],
             **({"memcheck": True} if r.get("memcheck") else {})} for r in records if r["class"] != "cost"]
    kept += [entry for entry in not_run if (entry["script"], entry["failing"]) not in
             {(k["script"], k["failing"]) for k in kept}]
    with open(path + ".new", "w") as file:
        json.dump(kept, file, indent=1)
        file.write("\n")
    os.replace(path + ".new", path)


def public(record):
    """A record as the JSON gives it: what --remember keeps stays out."""
    return {key: value for key, value in record.items() if key != "kept"}


def run_remembered(options, pair, program, first):
    """The failures kept from before, run ahead of the generated scripts, so that
    one still failing is its class's first script; gives those that could not be
    run (an allocation failure without the harness), to be kept as they are."""
    not_run = []
    for number, (entry, commands) in enumerate(remembered_failures(options, pair)):
        memcheck = entry.get("memcheck", False)
        if (entry["failing"] is not None and not pair.with_alloc) or (memcheck and not pair.memcheck_every):
            not_run.append(entry)
            continue
        finding = pair.judge_run(commands, entry["failing"], memcheck=memcheck)
        program["remembered"].append({"script": entry["script"], "failing": entry["failing"],
                                      "class": entry["class"], "passes": finding is None})
        if finding is None:
            compare_report.say(f"{pair.name}: an old failure now passes: {entry['class']}, "
                               f"`{shrink.command_text(entry['script'].encode('latin-1'))}`")
        elif finding.kind not in first:
            first[finding.kind] = (-1 - number, commands, finding)
    return not_run
