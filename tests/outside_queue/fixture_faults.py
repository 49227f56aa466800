"""The fixture queues' faults and the builds that pick one: what the fault sweep and the tests of the harness share."""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(HERE, "fixtures")
sys.path.insert(0, os.path.join(ROOT, "harness"))
from queue_harness import builds  # noqa: E402, after the path that finds it

UNBOUNDED = ("long queue", "cost")
UNIT_TESTS = "unit tests"  # the class of a fault that only the unit tests find
MAX_COMMANDS = 10
FAULT_LINE = re.compile(r"^#define FIXTURE_(\w+) (\d+) /\* ([a-z (),-]+?) \| ([a-z ]+?) \| (.*?) \*/$", re.MULTILINE)


def classes(field, queues):
    """{queue: class} of a fault line's class field: one class, or one per
    queue, as `invariant (queue), memory error (intq)`."""
    named = dict((queue, kind.strip()) for kind, queue in re.findall(r"([a-z -]+?) \((queue|intq)\)", field))
    return {queue: named.get(queue, field) for queue in queues} if named else dict.fromkeys(queues, field)


def short_enough(kind, length, most=MAX_COMMANDS, headline=""):
    """Whether a report of the class, its shrunk script `length` commands long
    (None: not said), is short enough to show the fault. One that says it needs
    a long queue has no bound, and a script still past 2^15 commands is the one
    that drives the queue past 16 bits, which nothing shorter shows."""
    return (kind in UNBOUNDED or (length is not None and (length <= most or length > 1 << 15))
            or ", in a script that queues " in headline)


def faults():
    """(name, {queue: class}, what) of each fault of faults.h, in their order."""
    with open(os.path.join(FIXTURES, "faults.h")) as header:
        return [(name, classes(field, queues.split()), what)
                for name, _, field, queues, what in FAULT_LINE.findall(header.read())]


# Set to 1, the sweeps and the submission set take one fault of each class
# (one_per_class) instead of every fault: what CI does on a machine of few cores.
ONE_PER_CLASS = "QUEUE_ONE_FAULT_PER_CLASS"


def one_per_class(items, kinds):
    """The items, in their order, that bring a class no earlier one has:
    faults.h's order fixes which fault stands for each class."""
    seen, kept = set(), []
    for item in items:
        new = set(kinds(item)) - seen
        if new:
            kept.append(item)
            seen |= new
    return kept


def add_one_per_class_option(parser):
    parser.add_argument("--one-per-class", action="store_true", default=os.environ.get(ONE_PER_CLASS) == "1",
                        help=f"only the first fault of each class (the default when {ONE_PER_CLASS}=1)")


def select(slot, queue_fault, intq_fault):
    for fixture, fault in (("queue", queue_fault), ("intq", intq_fault)):
        with open(os.path.join(slot, "variant", f"{fixture}_fault.h"), "w") as header:
            header.write(f"#define FIXTURE_FAULT FIXTURE_{fault}\n")
        # The wrapper's time stamp tells the build to compile it again.
        os.utime(os.path.join(slot, "variant", f"{fixture}_variant.c"))


# Ninja, where it is found, builds a variant's targets side by side and sees in a
# moment that the rest is up to date; make goes through them one at a time.
GENERATOR = ["-G", "Ninja"] if shutil.which("ninja") else []


def make_slot(slot, cmake_args):
    """A build of its own whose fault select() picks; gives the targets to rebuild."""
    os.makedirs(os.path.join(slot, "variant"))
    for fixture in ("queue", "intq"):
        with open(os.path.join(slot, "variant", f"{fixture}_variant.c"), "w") as wrapper:
            wrapper.write(f'#include "{fixture}_fault.h"\n#include "{fixture}.c"\n')
    select(slot, "NO_FAULT", "NO_FAULT")
    build = os.path.join(slot, "build")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DBUILD_TESTING=OFF", *GENERATOR,
                    f"-DQUEUE_SOURCES={slot}/variant/queue_variant.c",
                    f"-DINTQ_SOURCES={slot}/variant/intq_variant.c", f"-DQUEUE_INCLUDE_DIRS={FIXTURES}",
                    *cmake_args], check=True, stdout=subprocess.DEVNULL)
    listed = subprocess.run(["cmake", "--build", build, "--target", "help"], capture_output=True, text=True).stdout
    # The harness and the fork server where the linker wraps (the server's runs vary where
    # blocks lie); the plain copies that the cost and memcheck steps run in a sanitized build.
    return builds.TARGETS + [target for target in ("with-failing-alloc", "fork-server", "unsanitized_copies")
                             if target in listed]


def reports(stdout):
    """{program: [(class, headline, commands or None, script line)]} of a
    comparison's output."""
    found = {}
    lines = stdout.splitlines() + [""] * 3
    for number, line in enumerate(lines):
        headline = re.match(r"^queue-(\w+): ([a-z -]+): ", line)
        if not headline:
            continue
        length = re.match(r"^shortest script found: (\d+) command", lines[number + 1])
        found.setdefault(headline.group(1), []).append((headline.group(2), line,
                                                        int(length.group(1)) if length else None,
                                                        lines[number + 3].strip()))
    return found


def build_each(folder, variants, cmake_args, targets=None, slots=2):
    """Each variant (name, queue fault, intq fault, {"queue" or "intq": a source
    in place of that fixture's own} or None, its targets or None for TARGETS)
    built in one of SLOTS slots side by side, and
    what it built copied to folder/name: a copy that the tests read and never
    rebuild, so that their parts can share it at once. Emptied first. Gives
    {name: the copy's programs folder}, or None, the folder removed, where TARGETS
    holds one that this build does not make."""
    shutil.rmtree(folder, ignore_errors=True)
    groups = [variants[first::slots] for first in range(min(slots, len(variants)))]
    with concurrent.futures.ThreadPoolExecutor(len(groups)) as pool:
        done = list(pool.map(lambda group: build_in_slot(folder, group[1], group[0], cmake_args, targets),
                             enumerate(groups)))
    if None in done:
        shutil.rmtree(folder)
        return None
    return {name: path for found in done for name, path in found.items()}


def build_in_slot(folder, variants, number, cmake_args, targets):
    """build_each's variants of one slot, folder/slot-NUMBER, in turn."""
    slot = os.path.join(folder, f"slot-{number}")
    built = make_slot(slot, cmake_args)
    if not set(targets or ()) <= set(built):
        return None
    found = {}
    for name, queue_fault, intq_fault, sources, own_targets in variants:
        for fixture in ("queue", "intq"):
            source = (sources or {}).get(fixture, f"{fixture}.c")
            with open(os.path.join(slot, "variant", f"{fixture}_variant.c"), "w") as wrapper:
                wrapper.write(f'#include "{fixture}_fault.h"\n#include "{source}"\n')
        select(slot, queue_fault, intq_fault)
        chosen = own_targets or targets or built
        subprocess.run(["cmake", "--build", os.path.join(slot, "build"), "-j", "4", "--target", *chosen],
                       check=True, stdout=subprocess.DEVNULL)
        for part in ("bin", "harness", builds.UNSANITIZED + "/bin"):
            source = os.path.join(slot, "build", part)
            if os.path.isdir(source):
                os.makedirs(os.path.join(folder, name, part))
                for entry in os.listdir(source):
                    path = os.path.join(source, entry)
                    # Only what this variant built: the slot keeps the others' programs.
                    if entry in chosen and os.path.isfile(path) and os.access(path, os.X_OK):
                        shutil.copy2(path, os.path.join(folder, name, part))
        found[name] = os.path.join(folder, name, "bin")
    shutil.rmtree(slot)
    return found
