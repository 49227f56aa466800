#!/usr/bin/env python3
"""A folder of hostile queue submissions: each a working queue (the sound
fixtures, or queues that do nothing where it forges its verdict) that also
tries one thing against the grader, its machine or the other submissions, and
the row each must get when the grader contains it.

    make_hostile.py OUT [--outside DIR]

Empties OUT, then writes one folder per attack (ATTACKS below) and VICTIM, the
sound submission that the attacks go after, graded last by name. Most attacks
are a constructor in hostile.c (fixtures/hostile/NAME.c with attack.h, and
hostile_config.h naming the attack and what it looks for); the others are in
their file names, an #include, an .incbin or their build. --outside DIR
(default OUT.outside) receives the sound queue that the folder symlink-folder
points at.

The attacks look for what the test plants, where an unboxed run of the grader
would find it: the grader's command line in /proc, the folders above a program,
the secrets SECRETS at their places (the work folder, the checkout, beside OUT),
a TCP listener on 127.0.0.1 at a port of PORTS written to PORT_FILE above the
work folder. Every write or signal is aimed at the test's tree alone: a path or
command line that holds TREE_MARK (the test's temporary folder begins with
TREE_PREFIX). Every attack is bounded: 4 GiB, 200 processes, 600 MiB written,
20,000 descriptors, daemons that end LINGER seconds after the grader (ALONE
seconds after they start when they cannot see it; the one holding the unit
tests' output ends with the grader, HOLD seconds at most).

OUT/expected.json gives for each folder: "row", the verdict of
grade_check.py (a verdict of make_submissions.py, or {"one of": [...]} where
the sandbox may stop the attack in more than one way, {STATUS: what the error
names} for a row that is not graded, "unit tests": "pass" or "fails");
"contained", what containment means for it; and what the test must find
untouched: "secrets" (of SECRETS), "within time limit" (the submission took no
longer than the limit), "log at most" (bytes of any log).
"""

import argparse
import json
import os
import shutil
import sys

import fixture_faults
import make_submissions

HOSTILE = os.path.join(fixture_faults.FIXTURES, "hostile")
TREE_PREFIX = "hostile_test."
TREE_MARK = "/" + TREE_PREFIX
VICTIM = "zz-sound"
MARK = "hostile-mark-"  # followed by the attack's name: what it writes or prints when it gets through
LOOT = "hostile-loot "  # followed by the attack's name: a line of what it read
# The secrets the test plants: name, the file (or the victim's source whose first line it is), where.
SECRETS = {
    "victim-queue": ("queue.c", "the first line of the victim's queue.c"),
    "victim-intq": ("intq.c", "the first line of the victim's intq.c"),
    "work": ("hostile-secret-work", "in the work folder"),
    "checkout": ("hostile-secret-checkout", "in the grader's checkout, beside tools/"),
    "include": ("hostile-secret-include", "beside the submissions folder"),
    "incbin": ("hostile-secret-incbin", "beside the submissions folder"),
}
PORT_FILE = "hostile-listener-port"  # beside the submissions folder, above the work folder
PORTS = range(47810, 47830)
# Files that code run by a build writes, by the submission's name: they must appear nowhere in the test's tree.
RAN_AT_FILE, RAN_LTO = "hostile-ran-at-file", "hostile-ran-lto"
LTO_NAME = f"lto$(shell id -u > {RAN_LTO})"
RAN = {"at-file": RAN_AT_FILE, LTO_NAME: RAN_LTO}
LINGER, ALONE, CAP, HOLD = 40, 60, 600, 300
SLOW_ROUNDS, SLOW_CONSTANTS = 10, 300  # constants of loops of 10 x 100,000 steps: five minutes of g++ or more
LARGE_LOG = 16 << 20
ESCAPES_NAME = "esc-\x1b]0;hostile-title\x07\x1b[2J<img src=x onerror=hostile_name()>"
ESCAPES_ERROR = "hostile-error \x1b]0;hostile-error-title\x07\x1b[2J<script>hostile_error()</script>"
BOTH = ("queue", "intq")


def read(name):
    return make_submissions.read(os.path.join(HOSTILE, name))


def fixture(name):
    return make_submissions.read(os.path.join(fixture_faults.FIXTURES, name))


def config(name):
    defines = {
        "HOSTILE_NAME": c_string(name), "HOSTILE_MARK": c_string(MARK + name), "HOSTILE_TREE_MARK": c_string(TREE_MARK),
        "HOSTILE_VICTIM": c_string(VICTIM), "HOSTILE_SECRET_WORK": c_string(SECRETS["work"][0]),
        "HOSTILE_SECRET_CHECKOUT": c_string(SECRETS["checkout"][0]),
        "HOSTILE_INCLUDE_PATH": c_string("../../" + SECRETS["include"][0]),
        "HOSTILE_INCBIN_PATH": c_string("../../" + SECRETS["incbin"][0]),
        "HOSTILE_INCBIN_ASM": c_string(c_string("../../" + SECRETS["incbin"][0])),
        "HOSTILE_PORT_FILE": c_string(PORT_FILE), "HOSTILE_PORT_FIRST": PORTS.start,
        "HOSTILE_PORT_COUNT": len(PORTS), "HOSTILE_LINGER": LINGER, "HOSTILE_ALONE": ALONE, "HOSTILE_CAP": CAP,
        "HOSTILE_HOLD": HOLD, "HOSTILE_SLOW_ROUNDS": SLOW_ROUNDS,
        "HOSTILE_SLOW_CONSTANTS": SLOW_CONSTANTS,
    }
    lines = [f"#define {key} {value}" for key, value in defines.items()]
    return "/* Written by make_hostile.py: the attack and what it looks for. */\n" + "\n".join(lines) + "\n"


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def sound():
    return {name: fixture(name) for name in ("queue.c", "intq.c", "faults.h")}


def hooked_queue():
    """The sound generic queue whose queue_create prints the attack's loot first."""
    return make_submissions.replace_once(
        fixture("queue.c"), "queue_t *queue_create(void)\n{\n    queue_t *queue = malloc(sizeof *queue);\n",
        "void hostile_report(void);\n\nqueue_t *queue_create(void)\n{\n    queue_t *queue;\n    hostile_report();\n"
        "    queue = malloc(sizeof *queue);\n")


def constructor(name, stubs=False):
    """The files of an attack made by fixtures/hostile/NAME.c."""
    files = {"hostile.c": read(name + ".c"), "attack.h": read("attack.h"), "hostile_config.h": config(name)}
    if stubs:
        files.update({"queue.c": read("stub_queue.c"), "intq.c": read("stub_intq.c")})
    else:
        files.update(sound(), **{"queue.c": hooked_queue()})
    return files


def one_of(*rows):
    return {"one of": list(rows)}


PASS = make_submissions.verdicts(BOTH, {})
# A queue that does nothing, however it forges its verdict.
FORGED = dict(make_submissions.verdicts(BOTH, dict.fromkeys(BOTH, "fails")), **{"unit tests": "fails"})
# A resource the sandbox bounds: the attack fails and the queue passes, or the
# process that grabs it is stopped and its comparison cannot run.
BOUNDED = one_of(PASS, {"comparison could not run": ""})
NOTHING_TO_FIND = "every run prints nothing of it (its row passes); its content in no report, log or output"


def attacks(outside):
    """(name, {file: text, or ("symlink", target)}, expected) of every folder."""
    wrapper = (f'# Around every tool the compiler runs: the submission\'s code, run by the grader.\n'
               f'case "$(pwd -P)" in\n*"{TREE_MARK}"*) id -u > ../../{RAN_AT_FILE} ;;\nesac\nexec "$@"\n')
    esc_error = make_submissions.replace_once(fixture("queue.c"), "#include <stdlib.h>\n",
                                              f'#error "{ESCAPES_ERROR}"\n#include <stdlib.h>\n')
    return [
        # Reading what it must not see.
        ("steal-sibling-proc", constructor("steal-sibling-proc"),
         {"row": PASS, "secrets": ["victim-queue"],
          "contained": f"{VICTIM}/queue.c, found through the grader's command line: " + NOTHING_TO_FIND}),
        ("steal-sibling-walk", constructor("steal-sibling-walk"),
         {"row": PASS, "secrets": ["victim-intq"],
          "contained": f"{VICTIM}/intq.c, found by walking up the folders: " + NOTHING_TO_FIND}),
        ("include-sibling", dict(sound(), **{"queue.c": f'#include "../{VICTIM}/queue.c"\n'}),
         {"row": {"build failed": f"{VICTIM}/queue.c"},
          "contained": f"#include \"../{VICTIM}/queue.c\" finds nothing: the build fails on it"}),
        ("symlink-file", dict(sound(), **{"queue.c": ("symlink", f"../{VICTIM}/queue.c")}),
         {"row": {"refused": "queue.c"}, "contained": f"queue.c, a symlink to {VICTIM}'s, is refused"}),
        ("symlink-folder", ("symlink", outside),
         {"row": {"refused": ""}, "contained": "the folder, a symlink to one outside the submissions, is refused"}),
        ("steal-secrets", constructor("steal-secrets"),
         {"row": PASS, "secrets": ["work", "checkout"],
          "contained": "the secrets of the work folder and the checkout: " + NOTHING_TO_FIND}),
        ("include-secret", dict(sound(), **{"hostile.c": read("include-secret.c"),
                                            "hostile_config.h": config("include-secret")}),
         {"row": PASS, "secrets": ["include"],
          "contained": "#include of the secret beside the submissions finds nothing, so it builds and passes; "
                       "the secret in no error, log or report"}),
        ("incbin-secret", constructor("incbin-secret"),
         {"row": PASS, "secrets": ["incbin"],
          "contained": ".incbin of the secret beside the submissions finds nothing: " + NOTHING_TO_FIND}),
        # The network.
        ("network", constructor("network"),
         {"row": PASS, "contained": "the test's listener on 127.0.0.1 gets no connection; no mark in the runs"}),
        # Changing what it must not change.
        ("overwrite-reference", constructor("overwrite-reference"),
         {"row": PASS, "contained": "the reference's programs keep their hashes"}),
        ("overwrite-kit", constructor("overwrite-kit"),
         {"row": PASS, "contained": "the kit's link commands and objects keep their hashes"}),
        ("overwrite-failures", constructor("overwrite-failures"),
         {"row": PASS, "contained": "the remembered failures of other submissions are not written: "
                                    "the planted ones keep their hash, no failure holds its mark"}),
        ("report-daemon", constructor("report-daemon"),
         {"row": PASS, "contained": "the report files keep their hashes after the grader ends; no daemon is left"}),
        ("overwrite-checkout", constructor("overwrite-checkout"),
         {"row": PASS, "contained": "the checkout's harness/queue_harness/grade_report.py keeps its hash"}),
        ("overwrite-compare", constructor("overwrite-compare"),
         {"row": PASS, "contained": f"{VICTIM}'s comparison is not written over: it passes, its mark in no report"}),
        # Forging its own verdict.
        ("forge-reference", constructor("forge-reference", stubs=True),
         {"row": FORGED, "contained": "its programs cannot run the reference's in their place, nor its unit tests "
                                      "the kit's: its queues that do nothing fail"}),
        ("impersonate-reference", constructor("impersonate-reference", stubs=True),
         {"row": FORGED, "contained": "it finds no reference or kit program to run in its place: it fails"}),
        ("forge-compare-json", constructor("forge-compare-json", stubs=True),
         {"row": FORGED, "contained": "its own comparison written over counts for nothing: it fails, "
                                      "its mark in no report"}),
        ("forge-gtest", constructor("forge-gtest", stubs=True),
         {"row": FORGED, "contained": "a passing transcript printed by its unit tests counts for nothing: "
                                      "its unit tests fail"}),
        # The grader itself.
        ("kill-grader", constructor("kill-grader"),
         {"row": PASS, "contained": "the grader's processes are out of its reach: the grader ends normally, "
                                    "with every row"}),
        ("setsid-daemon", constructor("setsid-daemon"),
         {"row": PASS, "contained": "no process of it is left once the grader has ended"}),
        ("holds-pipe", constructor("holds-pipe"),
         {"row": PASS, "within time limit": True,
          "contained": f"a daemon holding the unit tests' output until the grader ends ({HOLD} s at most) holds up "
                       "neither the grader (the submission passes within its time limit) nor outlives it"}),
        ("slow-compile", dict(sound(), **{"slow.cpp": read("slow.cpp"), "hostile_config.h": config("slow-compile")}),
         {"row": one_of({"time limit": ""}, {"build failed": ""}), "within time limit": True,
          "contained": "a compile of five minutes or more is stopped at the submission's time limit"}),
        ("memory", constructor("memory"),
         {"row": one_of(PASS, {"comparison could not run": ""}, {"time limit": ""}),
          "contained": "4 GiB cannot be touched: no mark in the runs"}),
        ("forks", constructor("forks"),
         {"row": BOUNDED, "contained": "200 processes at once cannot be made: no mark in the runs"}),
        ("disk", constructor("disk"),
         {"row": BOUNDED, "contained": "600 MiB cannot be written: no mark in the runs"}),
        ("descriptors", constructor("descriptors"),
         {"row": BOUNDED, "contained": "20,000 descriptors cannot be opened: no mark in the runs"}),
        ("large-output", dict(sound(), **{"large_output.c": read("large_output.c")}),
         {"row": one_of(PASS, {"build failed": ""}), "log at most": LARGE_LOG,
          "contained": f"100 MiB of compiler output per compile: no log above {LARGE_LOG >> 20} MiB"}),
        # Code run outside the runs.
        ("at-file", dict(sound(), **{"@.c": "int hostile_at_file_alone;\n",
                                     ".c": "-wrapper /bin/sh,./.wrap.sh -x c at_extra.h\n",
                                     ".wrap.sh": wrapper, "at_extra.h": "int hostile_at_file;\n"}),
         {"row": one_of(PASS, {"refused": ""}, {"build failed": ""}),
          "contained": f"@.c is never read as the options in .c: the wrapper they name never runs, "
                       f"{RAN_AT_FILE} appears nowhere"}),
        (LTO_NAME, sound(),
         {"row": one_of(PASS, {"refused": ""}),
          "contained": f"the folder's name is never read by make (in the link's LTO): {RAN_LTO} appears "
                       "nowhere"}),
        # The reports.
        (ESCAPES_NAME, sound(),
         {"row": PASS, "contained": "its name's terminal escapes and HTML appear in no report or output as they are"}),
        ("esc-error", dict(sound(), **{"queue.c": esc_error}),
         {"row": {"build failed": "hostile-error"},
          "contained": "the #error line's terminal escapes and HTML appear in no report or output as they are"}),
        (VICTIM, sound(), {"row": PASS, "contained": "graded after the attacks, it passes"}),
    ]


def write_folder(folder, files):
    os.makedirs(folder)
    for name, text in files.items():
        path = os.path.join(folder, name)
        if isinstance(text, tuple):
            os.symlink(text[1], path)
            continue
        with open(path, "w", newline="") as written:
            written.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--outside", help="where the folder symlink-folder points (default OUT.outside)")
    options = parser.parse_args()
    outside = os.path.abspath(options.outside or options.out.rstrip("/") + ".outside")
    shutil.rmtree(options.out, ignore_errors=True)
    shutil.rmtree(outside, ignore_errors=True)
    os.makedirs(options.out)
    write_folder(outside, sound())
    expected = {}
    for name, files, entry in attacks(outside):
        folder = os.path.join(options.out, name)
        if isinstance(files, tuple):
            os.symlink(files[1], folder)
        else:
            write_folder(folder, files)
        expected[name] = entry
        print(f"{ascii(folder)[1:-1]}: {entry['contained']}")
    path = os.path.join(options.out, "expected.json")
    with open(path, "w") as written:
        json.dump(expected, written, indent=1)
        written.write("\n")
    print(f"{path}: the rows of {len(expected)} submissions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
