"""Reads what a run wrote to standard error: the plain cause of a memory fault, a broken check, the harness's findings.

The reports read are those of AddressSanitizer, LeakSanitizer,
UndefinedBehaviorSanitizer, valgrind's memcheck, the allocation harness
with-failing-alloc and the C library's heap checks.

    from queue_harness import reports
    found = reports.memory_cause(stderr_text, operations=("queue_erase",))
    # None, or (class, text), for instance
    # ("leak", "2 blocks leaked, allocated in queue_insert (queue.c:80)")


class is one of LEAK, MEMORY_ERROR, UNDEFINED and CRASH. The first memory
error or undefined behaviour in the text is the cause (a leak report, written at exit, comes after them); failing
those, the leaks, grouped by the queue operation that allocated them. A block
that no queue operation allocated was allocated by the driver and handed to
the queue: an element, which the queue's erase or clear did not dispose of;
`operations` (the queue operations the run performed, for instance from the
commands of its script) names those that could have.

report_start(stderr_bytes) gives where a sanitizer's report begins in a run's
standard error, harness_findings(stderr_text) what the allocation harness
said, and check_finding(stderr_text) the rule a checked queue broke; the
comparison reads every report through these four.

Standard library only; the comparison tool and the transcript runner import
it from harness/. `python3 reports.py FILE` prints the cause of a saved report.
"""

import re
import sys

LEAK = "leak"
MEMORY_ERROR = "memory error"
UNDEFINED = "undefined behaviour"
CRASH = "crash"

# The functions of the two queue interfaces: the first of them on a stack, read
# from the innermost frame out, is the queue operation at fault.
OPERATIONS = frozenset(
    ["queue_" + name for name in ("create", "set_compare", "set_dispose", "push", "pop", "insert", "erase",
                                  "get", "size", "clear", "for_each")]
    + ["intq_" + name for name in ("push", "pop", "insert", "erase", "get", "size", "clear", "for_each")])

# Frames of the allocators and of the tools themselves, skipped when naming who allocated.
ALLOCATORS = re.compile(r"^(__wrap_|__real_|__interceptor_|__libc_|__GI_)?(malloc|calloc|realloc|free|"
                        r"operator new|operator delete|strdup|strndup|aligned_alloc|posix_memalign)")

# A block the hook's harness did not give, and its count of blocks left.
HARNESS_UNKNOWN = re.compile(r"with-failing-alloc: the program released (\d+) blocks? that (.*)")
HARNESS_LEFT = re.compile(r"with-failing-alloc: (\d+) blocks left allocated")

# The first line of a sanitizer's report: a line of its own prefix (==PID==), the
# line of = that comes before one, UndefinedBehaviorSanitizer's runtime error or
# a summary.
REPORT_START = re.compile(rb"^(?:=+\n(?===\d+==)|==\d+==|\S+:\d+:(?:\d+:)? runtime error: |SUMMARY: \w*Sanitizer)",
                          re.M)

# What the C library prints before it aborts on a broken heap.
# The line with which a program that checks its queue ends on a broken rule.
CHECK_FAILED = re.compile(r"^ERROR: queue check failed at command \d+ \(.*\): (invariant|callback protocol): .*$",
                          re.MULTILINE)
GLIBC_HEAP = re.compile(r"^((?:free|double free|malloc|realloc|munmap_chunk|corrupted)[^\n]*"
                        r"(?:invalid|double free|corrupted|unaligned)[^\n]*)$", re.M)

ASAN_ERROR = re.compile(r"^==\d+==ERROR: AddressSanitizer: (.*)$", re.M)
LSAN_ERROR = re.compile(r"^==\d+==ERROR: LeakSanitizer: detected memory leaks", re.M)
UBSAN_ERROR = re.compile(r"^(\S+?):(\d+):(?:\d+:)? runtime error: (.*)$", re.M)
ASAN_FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-fA-F]+ in (.*?) (\S+)$")
ASAN_LEAK = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\) allocated from:")
VALGRIND_LINE = re.compile(r"^==\d+== ?(.*)$")
VALGRIND_FRAME = re.compile(r"^\s*(?:at|by) 0x[0-9A-Fa-f]+: (.*?) \((.*)\)$")
VALGRIND_LEAK = re.compile(r"^([\d,]+)(?: \([\d,]+ direct, [\d,]+ indirect\))? bytes in ([\d,]+) blocks are "
                           r"(definitely lost|indirectly lost|possibly lost|still reachable)")
VALGRIND_ERROR = re.compile(r"^(Invalid (?:read|write) of size \d+|Invalid free\(\) / delete / delete\[\] / "
                            r"realloc\(\)|Mismatched free\(\) / delete / delete \[\]|Conditional jump or move "
                            r"depends on uninitialised value\(s\)|Use of uninitialised value of size \d+|"
                            r"Syscall param .* uninitialised byte\(s\)|Source and destination overlap in .*|"
                            r"Process terminating with default action of signal \d+ \(\w+\))")


class Frame:
    def __init__(self, function, place):
        self.function = base_name(function)
        self.place = short_place(place)

    def __str__(self):
        if self.function == "UnknownInlinedFun":
            return self.place or "an inlined function"
        return f"{self.function} ({self.place})" if self.place else self.function


def base_name(function):
    """`(anonymous namespace)::new_node(int)` -> `new_node`; C names stay as they are."""
    name = function.strip()
    depth = 0
    for i, ch in enumerate(name):
        if ch == "(" and i > 0 and depth == 0 and not name.startswith("(anonymous", i):
            name = name[:i]
            break
        depth += ch == "<"
        depth -= ch == ">"
    return name.split("::")[-1]


def short_place(place):
    """`/a/b/queue.c:80:12` -> `queue.c:80`; a place inside a binary without lines -> ``."""
    place = place.strip().strip("()")
    found = re.match(r"(?:.*/)?([^/:\s]+):(\d+)", place)
    return f"{found.group(1)}:{found.group(2)}" if found else ""


def operation_of(frames):
    """The first queue operation on the stack (innermost first), or None."""
    return next((f for f in frames if f.function in OPERATIONS), None)


def allocator_caller(frames):
    """The first frame that is not an allocator: where the block was asked for."""
    return next((f for f in frames if not ALLOCATORS.match(f.function)), None)


def where(frames):
    """`in queue_pop (queue.c:70)`, the operation preferred to the innermost frame."""
    frame = operation_of(frames) or allocator_caller(frames)
    return f" in {frame}" if frame else ""


def plural(count, word):
    return f"{count} {word}" if count == 1 else f"{count} {word}s"


def describe_leaks(groups, operations):
    """groups: (blocks, frames) per leak record -> one line by allocating operation."""
    by_site = {}
    order = []
    for blocks, frames in groups:
        operation = operation_of(frames)
        if operation is not None:
            key = ("node", operation.function)
            label = f"allocated in {operation}"
        else:
            caller = allocator_caller(frames)
            key = ("element", caller.function if caller else "")
            label = f"allocated in {caller}" if caller else ""
        if key not in by_site:
            by_site[key] = [0, label]
            order.append(key)
        by_site[key][0] += blocks
    parts = []
    for key in order:
        blocks, label = by_site[key]
        if key[0] == "node":
            parts.append(f"{plural(blocks, 'block')} leaked, {label}")
            continue
        disposers = [op for op in dict.fromkeys(operations or ()) if op.endswith(("_erase", "_clear"))]
        if disposers:
            dropped = "disposed of by none of " + ", ".join(disposers) if len(disposers) > 1 \
                else f"not disposed of by {disposers[0]}"
        else:
            dropped = "disposed of by no queue operation (erase or clear)"
        parts.append(f"{plural(blocks, 'element')} leaked ({label}, handed to the queue): {dropped}".replace(
            " (, ", " ("))
    return "; ".join(parts)


def frames_after(lines, start, pattern):
    """The stack frames that follow line `start`, up to the first line that is not one."""
    frames = []
    for line in lines[start + 1:]:
        found = pattern.match(line)
        if not found:
            if frames or line.strip():
                break
            continue
        frames.append(Frame(found.group(1), found.group(2)))
    return frames


def stacks_after(lines, start, pattern, count):
    """Up to `count` stacks of one report after line `start`, each a run of frame lines."""
    stacks = []
    current = []
    for line in lines[start + 1:]:
        found = pattern.match(line)
        if found:
            current.append(Frame(found.group(1), found.group(2)))
            continue
        if current:
            stacks.append(current)
            current = []
            if len(stacks) == count:
                break
        if line.startswith("SUMMARY:") or ASAN_ERROR.match(line) or VALGRIND_ERROR.match(line.strip()):
            break
    if current and len(stacks) < count:
        stacks.append(current)
    return stacks


def asan_error(lines, at, kind):
    stacks = stacks_after(lines, at, ASAN_FRAME, 2)
    first = stacks[0] if stacks else []
    access = re.match(r"(heap-use-after-free|heap-buffer-overflow|stack-buffer-overflow|global-buffer-overflow|"
                      r"stack-use-after-return|stack-use-after-scope|use-after-poison)", kind)
    if access:
        action = next((ln.split(" of size")[0].strip().lower() for ln in lines[at + 1:at + 3]
                       if re.match(r"\s*(READ|WRITE) of size", ln)), "access")
        text = f"{access.group(1).replace('heap-use-after-free', 'use after free')}: {action}{where(first)}"
        if len(stacks) > 1 and access.group(1) == "heap-use-after-free":
            text += f" of a block freed{where(stacks[1])}"
        return MEMORY_ERROR, text
    if kind.startswith("attempting double-free"):
        text = f"double free{where(first)}"
        if len(stacks) > 1:
            text += f", first freed{where(stacks[1])}"
        return MEMORY_ERROR, text
    if kind.startswith("attempting free on address which was not malloc()-ed"):
        return MEMORY_ERROR, f"free of a block that malloc did not give (the caller's probe?){where(first)}"
    if kind.startswith(("SEGV", "BUS", "FPE", "ABRT", "ILL", "stack-overflow")):
        signal = kind.split()[0]
        address = re.search(r"on unknown address (0x[0-9a-f]+)", kind)
        text = f"{signal}" + (f" at address {address.group(1)}" if address else "") + where(first)
        return CRASH, text
    return MEMORY_ERROR, f"{kind.split(' on ')[0]}{where(first)}"


def asan_leaks(lines, at):
    groups = []
    for index in range(at, len(lines)):
        found = ASAN_LEAK.match(lines[index].strip())
        if found:
            groups.append((int(found.group(3)), frames_after(lines, index, ASAN_FRAME)))
    return groups


def valgrind_report(text):
    """Memcheck's lines without their ==PID== prefixes, or [] when there are none."""
    lines = []
    for line in text.splitlines():
        found = VALGRIND_LINE.match(line)
        if found:
            lines.append(found.group(1))
    return lines


def valgrind_error(lines, at, kind):
    stacks = stacks_after(lines, at, VALGRIND_FRAME, 2)
    first = stacks[0] if stacks else []
    if kind.startswith("Invalid free"):
        freed = next((ln for ln in lines[at:at + 40] if "free'd" in ln or "is on thread" in ln
                      or "not stack'd, malloc'd or" in ln), "")
        if "free'd" in freed:
            text = f"double free{where(first)}"
            if len(stacks) > 1:
                text += f", first freed{where(stacks[1])}"
        else:
            text = f"free of a block that malloc did not give (the caller's probe?){where(first)}"
        return MEMORY_ERROR, text
    if kind.startswith("Invalid"):
        action = "read" if "read" in kind else "write"
        freed = next((ln for ln in lines[at:at + 40] if "free'd" in ln), "")
        if freed:
            text = f"use after free: {action}{where(first)}"
            if len(stacks) > 1:
                text += f" of a block freed{where(stacks[1])}"
            return MEMORY_ERROR, text
        return MEMORY_ERROR, f"invalid {action}{where(first)}"
    if "uninitialised" in kind:
        return MEMORY_ERROR, f"uninitialised value used{where(first)}"
    if kind.startswith("Process terminating"):
        signal = re.search(r"[(](\w+)[)]", kind).group(1)
        return CRASH, f"{signal}{where(first)}"
    return MEMORY_ERROR, f"{kind}{where(first)}"


def valgrind_leaks(lines):
    groups = []
    for index, line in enumerate(lines):
        found = VALGRIND_LEAK.match(line.strip())
        if found:
            groups.append((int(found.group(2).replace(",", "")), frames_after(lines, index, VALGRIND_FRAME)))
    return groups


def memory_cause(stderr_text, operations=None):
    """(class, text) for the first memory fault reported in stderr_text, or None.

    stderr_text: str or bytes. operations: the queue operations the run
    performed, by interface name (`queue_erase`), to say which of them should
    have disposed of a leaked element."""
    if isinstance(stderr_text, bytes):
        stderr_text = stderr_text.decode("utf-8", "replace")
    lines = stderr_text.splitlines()
    found = []  # (position, class, text)

    for index, line in enumerate(lines):
        asan = ASAN_ERROR.match(line)
        if asan:
            cls, text = asan_error(lines, index, asan.group(1))
            found.append((index, cls, text))
            break
        ubsan = UBSAN_ERROR.match(line)
        if ubsan:
            frames = frames_after(lines, index, ASAN_FRAME)
            place = f"{short_place(ubsan.group(1) + ':' + ubsan.group(2))}"
            operation = operation_of(frames)
            at = f" in {operation.function} ({place})" if operation else f" at {place}"
            what = ubsan.group(3).strip()
            # A null pointer followed is the crash it would be without the sanitizer.
            found.append((index, CRASH if "null pointer" in what else UNDEFINED, what + at))
            break
        glibc = GLIBC_HEAP.match(line)
        if glibc:
            found.append((index, MEMORY_ERROR, f"the C library found the heap broken: {glibc.group(1).strip()}"))
            break
        harness = harness_finding(line)
        if harness and harness[0] == MEMORY_ERROR:
            found.append((index, *harness))
            break
    if found:
        return found[0][1], found[0][2]

    report = valgrind_report(stderr_text)
    for index, line in enumerate(report):
        error = VALGRIND_ERROR.match(line.strip())
        if error:
            return valgrind_error(report, index, error.group(1))

    for index, line in enumerate(lines):
        if LSAN_ERROR.match(line):
            groups = asan_leaks(lines, index)
            return LEAK, describe_leaks(groups, operations) if groups else "memory leaked"
    groups = valgrind_leaks(report)
    if groups:
        return LEAK, describe_leaks(groups, operations)
    leaks = [found for found in harness_findings(stderr_text) if found[0] == LEAK]
    return leaks[0] if leaks else None


def harness_finding(line):
    """(class, text) of a line of the allocation harness's, or None."""
    unknown = HARNESS_UNKNOWN.match(line)
    if unknown:
        return MEMORY_ERROR, f"the queue released {plural(int(unknown.group(1)), 'block')} that " \
                             f"{unknown.group(2).rstrip()}"
    left = HARNESS_LEFT.match(line)
    if left:
        return LEAK, f"{plural(int(left.group(1)), 'block')} left allocated at the end of the run"
    return None


def harness_findings(stderr_text):
    """(class, text) of each line of the allocation harness's in a run's
    standard error (str or bytes): releases of blocks it did not give first,
    then the blocks left."""
    if isinstance(stderr_text, bytes):
        stderr_text = stderr_text.decode("utf-8", "replace")
    found = [finding for finding in map(harness_finding, stderr_text.splitlines()) if finding]
    return sorted(found, key=lambda finding: finding[0] != MEMORY_ERROR)


def check_finding(stderr_text):
    """(class, line) of the line with which a program that checks its queue
    ended on a broken invariant or callback protocol, or None."""
    found = CHECK_FAILED.search(stderr_text)
    return (found.group(1), found.group(0)) if found else None


def report_start(stderr):
    """Where a sanitizer's report begins in a run's standard error (bytes), or
    None when there is none."""
    found = REPORT_START.search(stderr)
    return found.start() if found else None


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: reports.py FILE")
    with open(sys.argv[1], "rb") as report:
        cause = memory_cause(report.read())
    print(f"{cause[0]}: {cause[1]}" if cause else "no memory fault reported")


if __name__ == "__main__":
    main()
