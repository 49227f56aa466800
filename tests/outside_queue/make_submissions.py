#!/usr/bin/env python3
"""A folder of queue submissions to grade, as students would hand them in, and
the verdict each should get.

    make_submissions.py OUT [--independent DIR] [--one-per-class]

Empties OUT, then writes one folder per fault of fixtures/faults.h (named by
the fault in lower case: queue.c and intq.c, each the fixture with the fault
selected where the fault line lists that queue and sound where not, and
faults.h beside them), and the folders sound (both fixtures), cpp (the
project's own queues), intq-only (the sound intq.c alone), other-allocators
(the generic fixture taking its blocks from calloc and realloc),
does-not-compile (a syntax error in queue.c) and does-not-link (a queue.c
without queue_size).

With --independent DIR it writes instead the queues of DIR, written apart from
ours (DIR/queue.c, DIR/intq.c and the table of faults in DIR/faults.md): the
folder independent-sound, and independent-N for each fault N, its queue built
with `#define INDEP_FAULT N`.

With --one-per-class it writes only the
first folder of each verdict's class, in the order above: the first fault of
each class of faults.h (the unit tests' among them), sound for a pass and
does-not-compile for a build that fails.

OUT/expected.json gives each folder's verdict: {program: class} for every
program, "pass" for a program whose queue is sound, "fails" for a fault whose
class is not one of the comparison's, or {"build failed": what the first error
names}; a fault that only the unit tests find has "pass" for every program and
"unit tests": "fails". Prints each folder it wrote.
"""

import argparse
import json
import os
import re
import shutil
import sys

import fixture_faults
from queue_harness import builds  # on the path that fixture_faults puts

# faults.md's classes as the comparison names them.
INDEPENDENT_CLASSES = {"wrong-output": "output", "crash": "crash", "hang": "time-out", "leak": "leak",
                       "memory-error": "memory error", "alloc-failure": "allocation failure",
                       "invariant": "invariant", "callback": "callback protocol", "long-queue": "long queue",
                       "cost": "cost"}
INDEPENDENT_QUEUES = {"generic": "queue", "value": "intq"}
INDEPENDENT_ROW = re.compile(r"^\| *(\d+) *\| *([^|]*?) *\| *(generic|value) *\| *(.*?) *\|$", re.MULTILINE)


def read(path):
    with open(path) as source:
        return source.read()


def programs(queue):
    return ["queue-" + program for program in builds.QUEUE_PROGRAMS[queue]]


def verdicts(queues, classes):
    """{program: class, or "pass"} for the programs of the queues a folder holds."""
    return {program: classes.get(queue, "pass") for queue in queues for program in programs(queue)}


def fixture_folders():
    """(name, {file: text}, verdict) of the folders made from the fixtures."""
    fixture = {name: read(os.path.join(fixture_faults.FIXTURES, name)) for name in ("queue.c", "intq.c", "faults.h")}
    both = ("queue", "intq")
    folders = []
    for name, classes, _ in fixture_faults.faults():
        files = {"faults.h": fixture["faults.h"]}
        for queue in both:
            define = f"#define FIXTURE_FAULT FIXTURE_{name}\n" if queue in classes else ""
            files[f"{queue}.c"] = define + fixture[f"{queue}.c"]
        verdict = verdicts(both, {queue: kind for queue, kind in classes.items() if kind != fixture_faults.UNIT_TESTS})
        if fixture_faults.UNIT_TESTS in classes.values():
            verdict[fixture_faults.UNIT_TESTS] = "fails"
        folders.append((name.lower(), files, verdict))

    folders.append(("sound", fixture, verdicts(both, {})))
    folders.append(("cpp", {"queue.cpp": read(os.path.join(fixture_faults.ROOT, "queue", "queue.cpp")),
                            "intq.cpp": read(os.path.join(fixture_faults.ROOT, "basic", "intq.cpp"))},
                    verdicts(both, {})))
    folders.append(("intq-only", {"intq.c": fixture["intq.c"], "faults.h": fixture["faults.h"]},
                    verdicts(["intq"], {})))
    # The wrapper with the fixture it includes in its place: one file, as handed in.
    wrapper = read(os.path.join(fixture_faults.FIXTURES, "other_allocators.c"))
    folders.append(("other-allocators", {"queue.c": replace_once(wrapper, '#include "queue.c"\n', fixture["queue.c"]),
                                         "faults.h": fixture["faults.h"]}, verdicts(["queue"], {})))
    folders.append(("does-not-compile",
                    {"queue.c": replace_once(fixture["queue.c"], "queue->count = 0;\n    return queue;",
                                             "queue->count = 0\n    return queue;"),
                     "faults.h": fixture["faults.h"]}, {"build failed": "queue.c"}))
    without_size = re.subn(r"\nint32_t queue_size\(queue_t \*queue\)\n\{\n.*?\n\}\n", "\n", fixture["queue.c"],
                           flags=re.DOTALL)
    assert without_size[1] == 1, "queue_size not found in the fixture"
    folders.append(("does-not-link", {"queue.c": without_size[0], "faults.h": fixture["faults.h"]},
                    {"build failed": "queue_size"}))
    return folders


def independent_folders(directory):
    """(name, {file: text}, verdict) of the independent queues and each of their faults."""
    sources = {queue: read(os.path.join(directory, f"{queue}.c")) for queue in ("queue", "intq")}
    both = ("queue", "intq")
    folders = [("independent-sound", {f"{queue}.c": sources[queue] for queue in both}, verdicts(both, {}))]
    for number, kind, queue_kind, _ in INDEPENDENT_ROW.findall(read(os.path.join(directory, "faults.md"))):
        faulty = INDEPENDENT_QUEUES[queue_kind]
        files = {f"{queue}.c": (f"#define INDEP_FAULT {number}\n" if queue == faulty else "") + sources[queue]
                 for queue in both}
        folders.append((f"independent-{number}", files,
                        verdicts(both, {faulty: INDEPENDENT_CLASSES.get(kind, "fails")})))
    return folders


def verdict_classes(verdict):
    """The classes a folder's verdict stands for: its programs' classes, "unit
    tests" and "build failed" as named, "pass" when there are none."""
    named = {kind for program, kind in verdict.items() if program.startswith("queue-") and kind != "pass"}
    named |= {key for key in verdict if not key.startswith("queue-")}
    return named or {"pass"}


def replace_once(text, old, new):
    assert text.count(old) == 1, f"{old!r} is not in the text once"
    return text.replace(old, new)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--independent", metavar="DIR", help="the independent queues instead of the fixtures")
    parser.add_argument("--one-per-class", action="store_true", help="the first folder of each class alone")
    options = parser.parse_args()

    folders = independent_folders(options.independent) if options.independent else fixture_folders()
    if options.one_per_class:
        folders = fixture_faults.one_per_class(folders, lambda folder: verdict_classes(folder[2]))
    shutil.rmtree(options.out, ignore_errors=True)
    expected = {}
    for name, files, verdict in folders:
        folder = os.path.join(options.out, name)
        os.makedirs(folder)
        for file, text in files.items():
            with open(os.path.join(folder, file), "w") as written:
                written.write(text)
        expected[name] = verdict
        shown = ", ".join(f"{program} {kind}" for program, kind in verdict.items())
        print(f"{folder}: {' '.join(sorted(files))} ({shown})")
    path = os.path.join(options.out, "expected.json")
    with open(path, "w") as written:
        json.dump(expected, written, indent=1)
        written.write("\n")
    print(f"{path}: the verdicts of {len(expected)} submissions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
