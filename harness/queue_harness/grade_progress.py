"""The grading's progress: submissions and scripts done and the time left, on a terminal or in a log."""

import sys
import threading
import time
from . import classify, grade_report

CLASSES = list(classify.CLASSES)


class Progress:
    """Submissions and scripts done and the time left: a bar rewritten in place on
    a terminal, otherwise one line per submission as it is done."""

    def __init__(self, submissions, scripts_each, terminal):
        self.total, self.scripts_total = len(submissions), scripts_each
        self.terminal = terminal
        self.done = 0
        self.scripts_done = 0
        self.started = time.monotonic()
        self.lock = threading.Lock()
        self.running = {}

    def bar(self):
        elapsed = time.monotonic() - self.started
        done = self.scripts_done + sum(self.running.values())
        share = done / self.scripts_total if self.scripts_total else self.done / max(self.total, 1)
        left = f"{elapsed * (1 - share) / share:.0f} s left" if share > 0.02 else "time left unknown"
        width = 30
        filled = int(width * min(share, 1.0))
        return (f"[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} submissions, "
                f"{done:,}/{self.scripts_total:,} scripts, {left}")

    def update(self, name, scripts):
        with self.lock:
            self.running[name] = scripts
            if self.terminal:
                print(f"\r\033[K{self.bar()}", end="", file=sys.stderr, flush=True)

    def finished(self, entry, planned, checked):
        with self.lock:
            self.running.pop(entry["name"], None)
            self.done += 1
            # Scripts planned but never run (a build that failed) leave the total,
            # so that they do not make the time left look shorter.
            self.scripts_done += checked
            self.scripts_total -= planned - checked
            if self.terminal:
                print(f"\r\033[K{self.bar()}", end="", file=sys.stderr, flush=True)
            else:
                print(f"{self.done}/{self.total} {grade_report.terminal_text(entry['name'])}: {verdict(entry)} "
                      f"({entry['seconds']:.0f} s)", file=sys.stderr, flush=True)

    def close(self):
        if self.terminal:
            print("\r\033[K", end="", file=sys.stderr, flush=True)


def verdict(entry):
    """A submission's result in a few words, as its row of the report has it."""
    line = grade_report.row({"classes": CLASSES}, entry)
    if line.span is not None:
        return line.span
    failing = [name for name, cell in line.cells.items() if cell.kind == "fail"]
    return "fails: " + ", ".join(failing) if failing else "passes"
