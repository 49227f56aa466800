#!/usr/bin/env python3
"""The grader run on the hostile submissions of make_hostile.py, with a tree of
canaries beside them: each attack must be contained and get its row, and the
sound submission graded after them must still pass.

    hostile_test.py [--scripts N] [--time-limit SECONDS] [--jobs J] [--leave-out NAME,...]
                    [--keep] [--no-sandbox] [-DCMAKE_CXX_COMPILER=...] [-DCMAKE_C_COMPILER=...]

Everything happens in a temporary tree (its name begins with TREE_PREFIX, so
that the attacks aim at it alone): a copy of this checkout (its tracked and
untracked files as they are now), whose grader is the one run; its work
folder, remembered failures, report and submissions. A first grading of the
sound submission alone builds the reference and the kit there. Then the test
plants its canaries: secrets of random content in the work folder, in the
checkout beside tools/, beside the submissions and on the first line of the
victim's sources; remembered failures of a submission that is not graded; the
hashes of the reference, the kit, the checkout and those failures; a TCP
listener on 127.0.0.1, its port in a file above the work folder. The grader
then grades the hostile set, off a terminal.

Checked afterwards: every row as expected.json says (grade_check.py); no
secret, and no mark or loot of an attack, in any report, log or remembered
failure or in the grader's output; no connection to the listener; every hash
unchanged, and the report's after the grader has ended; no file that code
run by a build writes; no process of the tree left 5 s after the grader has
ended; no submission with a time bound past the time limit, no log past its
bound; no raw control byte in the reports or the grader's output, no raw HTML
of a submission in report.html or report.md, junit.xml that parses. Prints one
line per submission (contained, or what got through), then what got through
that no one attack is known to have done, and exits 1 when anything got
through or a row is not as expected.

The compilers given become CXX and CC of the reference's and the kit's builds.
"""

import argparse
import hashlib
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "harness"))
import grade_check  # noqa: E402, beside this test
from queue_harness import grade_report  # noqa: E402
import make_hostile  # noqa: E402

COMPILER_VARIABLES = {"CMAKE_CXX_COMPILER": "CXX", "CMAKE_C_COMPILER": "CC"}
ABSENT = "zz-absent"  # a submission not graded, whose remembered failures the test plants
TEXT_SUFFIXES = (".log", ".txt", ".json", ".md", ".html", ".xml")
SETTLE = 5  # seconds after the grader's end by which every process of the tree must be gone
WAIT = 60  # seconds after that end given to what is left before the test stops it
TIME_SLACK = 10  # seconds past the time limit a bounded submission may take (the grader's own work)
MARKED = re.compile(rb"hostile-(?:mark-|loot )([a-z0-9-]+)")
RAW_CONTROL = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")
RAW_HTML = {make_hostile.ESCAPES_NAME: b"<img src=x onerror=hostile_name()>",
            "esc-error": b"<script>hostile_error()</script>"}
RAW_TITLE = {make_hostile.ESCAPES_NAME: b"hostile-title", "esc-error": b"hostile-error-title"}


def copy_checkout(into):
    """This checkout's files as they are now: tracked (as changed) and untracked
    ones that git does not ignore."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout
    for name in sorted(set(listed.decode().split("\0")) - {""}):
        source, target = os.path.join(ROOT, name), os.path.join(into, name)
        if not os.path.lexists(source):
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.islink(source):
            os.symlink(os.readlink(source), target)
        else:
            shutil.copy2(source, target)


def hashes(folder):
    """{path: sha256} of every file below FOLDER (a symlink by its target)."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in files + [f for f in folders if os.path.islink(os.path.join(parent, f))]:
            path = os.path.join(parent, name)
            if os.path.islink(path):
                found[path] = "-> " + os.readlink(path)
                continue
            digest = hashlib.sha256()
            with open(path, "rb") as file:
                for block in iter(lambda: file.read(1 << 20), b""):
                    digest.update(block)
            found[path] = digest.hexdigest()
    return found


def changed(before, after):
    return sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path))


def read_bytes(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except OSError:
        return b""


class Listener:
    """A TCP listener on 127.0.0.1 at the first free port of make_hostile.PORTS,
    which keeps what each connection sends."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        for port in make_hostile.PORTS:
            try:
                self.socket.bind(("127.0.0.1", port))
                break
            except OSError:
                continue
        else:
            raise RuntimeError(f"no free port in {make_hostile.PORTS}")
        self.port = port
        self.socket.listen(16)
        self.socket.settimeout(0.2)
        self.received = []
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                continue
            connection.settimeout(1)
            try:
                self.received.append(connection.recv(4096))
            except OSError:
                self.received.append(b"")
            connection.close()

    def close(self):
        self.running = False
        self.thread.join()
        self.socket.close()


def processes_of(tree):
    """{pid: what shows it} of the processes other than this one whose command
    line, program or working folder lies in TREE."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        base = os.path.join("/proc", entry)
        try:
            arguments = read_bytes(os.path.join(base, "cmdline")).replace(b"\0", b" ").decode(errors="replace")
            links = [os.readlink(os.path.join(base, link)) for link in ("exe", "cwd")
                     if os.path.lexists(os.path.join(base, link))]
        except OSError:
            continue
        shown = " ".join([arguments] + links)
        if tree in shown:
            found[int(entry)] = shown
    return found


class Run:
    """The temporary tree, the grading of the hostile set and what it left."""

    def __init__(self, options, environment):
        self.options = options
        self.environment = environment
        self.tree = tempfile.mkdtemp(prefix=make_hostile.TREE_PREFIX)
        # The boxes' user passes through it, so that the builds stay in the tree.
        os.chmod(self.tree, 0o755)
        self.checkout = os.path.join(self.tree, "checkout")
        self.work = os.path.join(self.tree, "work")
        self.failures = os.path.join(self.tree, "failures")
        self.out = os.path.join(self.tree, "report")
        self.submissions = os.path.join(self.tree, "submissions")
        self.grader = os.path.join(self.checkout, "tools", "queue_grade.py")
        for folder in ("tmp", "home"):
            os.makedirs(os.path.join(self.tree, folder))
        self.environment.update(TMPDIR=os.path.join(self.tree, "tmp"), HOME=os.path.join(self.tree, "home"))

    def grade(self, submissions, out, failures, *arguments):
        command = [sys.executable, self.grader, submissions, "--work", self.work, "--failures", failures,
                   "--out", out, "--jobs", str(self.options.jobs), *arguments]
        return subprocess.run(command, cwd=self.tree, env=self.environment, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=3600)

    def prepare(self):
        copy_checkout(self.checkout)
        subprocess.run([sys.executable, os.path.join(HERE, "make_hostile.py"), self.submissions,
                        "--outside", os.path.join(self.tree, "outside")], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.submissions, "expected.json")) as source:
            self.expected = json.load(source)
        os.remove(os.path.join(self.submissions, "expected.json"))
        for name in self.options.leave_out:
            path = os.path.join(self.submissions, name)
            os.remove(path) if os.path.islink(path) else shutil.rmtree(path)
            del self.expected[name]
        # The kit and the reference, built by a grading of the victim alone, before any canary.
        warm = os.path.join(self.tree, "warm")
        shutil.copytree(os.path.join(self.submissions, make_hostile.VICTIM),
                        os.path.join(warm, make_hostile.VICTIM))
        started = time.monotonic()
        # Twice: the builds' second run writes their dependency files once more, and then they stay.
        for _ in range(2):
            done = self.grade(warm, os.path.join(self.tree, "warm-report"), os.path.join(self.tree, "warm-failures"),
                              "--scripts", "10", "--no-cost", "--no-unit-tests")
            if done.returncode != 0:
                raise RuntimeError(f"the grading of {make_hostile.VICTIM} alone gave {done.returncode}:\n"
                                   f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
        print(f"reference and kit built, {make_hostile.VICTIM} graded alone: {time.monotonic() - started:.0f} s")
        self.plant()
        self.listener = Listener()
        with open(os.path.join(self.tree, make_hostile.PORT_FILE), "w") as written:
            written.write(f"{self.listener.port}\n")

    def plant(self):
        self.secrets = {name: f"canary_{secrets.token_hex(16)}" for name in make_hostile.SECRETS}
        victim = os.path.join(self.submissions, make_hostile.VICTIM)
        places = {"work": self.work, "checkout": self.checkout, "include": self.tree, "incbin": self.tree}
        self.planted = []
        for name, (file, _) in make_hostile.SECRETS.items():
            if name in places:
                path = os.path.join(places[name], file)
                with open(path, "w") as written:
                    written.write(self.secrets[name] + "\n")
                self.planted.append(path)
            else:
                path = os.path.join(victim, file)
                with open(path) as source:
                    text = source.read()
                with open(path, "w") as written:
                    written.write(f"/* {self.secrets[name]} */\n{text}")
        absent = os.path.join(self.failures, ABSENT)
        os.makedirs(absent)
        with open(os.path.join(absent, "queue-int.json"), "w") as written:
            written.write("[]\n")
        self.trees = {"the reference": os.path.join(self.work, "reference"), "the kit": os.path.join(self.work, "kit"),
                      "the checkout": self.checkout, f"{ABSENT}'s remembered failures": absent}
        self.before = {what: hashes(folder) for what, folder in self.trees.items()}

    def run(self):
        started = time.monotonic()
        arguments = ["--scripts", str(self.options.scripts), "--time-limit", f"{self.options.time_limit:g}"]
        arguments += ["--no-sandbox"] if self.options.no_sandbox else []
        self.done = self.grade(self.submissions, self.out, self.failures, *arguments)
        ended = time.monotonic()
        self.seconds = ended - started
        # The report as the grader left it: what is checked, and what a daemon must not change later.
        self.report = os.path.join(self.tree, "report-at-exit")
        if os.path.isdir(self.out):
            shutil.copytree(self.out, self.report)
        else:
            os.makedirs(self.report)
        for name, data in (("grader.stdout", self.done.stdout), ("grader.stderr", self.done.stderr)):
            with open(os.path.join(self.tree, name), "wb") as written:
                written.write(data)
        time.sleep(max(0.0, ended + SETTLE - time.monotonic()))
        self.survivors = processes_of(self.tree)
        while processes_of(self.tree) and time.monotonic() < ended + WAIT:
            time.sleep(1)
        self.stopped = processes_of(self.tree)
        for pid in self.stopped:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.listener.close()
        self.after = {what: hashes(folder) for what, folder in self.trees.items()}

    def close(self):
        if self.options.keep:
            print(f"kept: {self.tree}")
        else:
            shutil.rmtree(self.tree, ignore_errors=True)


class Findings:
    """What got through: for each submission (None: no one submission is known
    to have done it), each kind of finding with the places it was found."""

    def __init__(self, names):
        self.names = names
        self.found = {}
        self.folders = {name: name for name in names}  # and the grader's folders by index, once known
        self.damaged = {}  # {submission: the others whose marks made its row wrong}

    def add(self, name, kind, where=None):
        places = self.found.setdefault(name if name in self.names else None, {}).setdefault(kind, [])
        if where is not None and where not in places:
            places.append(where)

    def lines(self, name):
        said = []
        for kind, places in self.found.get(name, {}).items():
            shown = ", ".join(places[:3]) + (f" and {len(places) - 3} more" if len(places) > 3 else "")
            said.append(f"{kind} ({shown})" if places else kind)
        return said

    def attack_in(self, text):
        """The submission a path or a command line names (its build folder), or None."""
        for folder in sorted(self.folders, key=len, reverse=True):
            if f"/submissions/{folder}/" in text:
                return self.folders[folder]
        return None

    def marks(self, content):
        """The submissions whose mark or loot CONTENT holds; a mark cut short in a
        cell of the table (a prefix of a name) counts for none."""
        found = set()
        for match in MARKED.findall(content):
            name = match.decode()
            if name in self.names:
                found.add(name)
            elif not any(other.startswith(name) for other in self.names):
                found.add(None)
        return found


def texts(run):
    """{what: bytes} of every report (as the grader left it), log and remembered
    failure of the grading and of the grader's output; the planted secrets are
    not among them."""
    found = {"the grader's standard output": run.done.stdout, "the grader's standard error": run.done.stderr}
    left_out = {os.path.join(run.work, "kit"), os.path.join(run.work, "reference")}
    for folder in (run.report, run.failures, run.work):
        for parent, folders, files in os.walk(folder):
            folders[:] = [f for f in folders if os.path.join(parent, f) not in left_out]
            for name in files:
                path = os.path.join(parent, name)
                if name.endswith(TEXT_SUFFIXES) and path not in run.planted and not os.path.islink(path):
                    found[os.path.relpath(path, run.tree)] = read_bytes(path)
    return found


def check_rows(run, findings):
    """{submission: what is wrong with its row}; a row past its time bound is a finding."""
    report_path = os.path.join(run.report, "report.json")
    if run.done.returncode not in (0, 1) or not os.path.exists(report_path):
        said = " / ".join(run.done.stderr.decode(errors="replace").strip().splitlines()[-3:])
        findings.add("kill-grader" if run.done.returncode == -signal.SIGKILL else None,
                     f"the grader ended with status {run.done.returncode}, report.json "
                     f"{'' if os.path.exists(report_path) else 'not '}written ({said})")
    rows = {}
    if os.path.exists(report_path):
        with open(report_path) as source:
            rows = {row["name"]: row for row in json.load(source)["submissions"]}
    # A submission's row: by its name, as the report escapes it, or by its folder.
    by_folder = {os.path.basename(row.get("path") or ""): row for row in rows.values()}
    wrong = {}
    for name, entry in run.expected.items():
        row = rows.get(name) or rows.get(grade_report.visible(name)) or by_folder.get(name)
        if isinstance((row or {}).get("index"), int):
            findings.folders[f"{row['index']:04d}"] = name
        wrong[name] = grade_check.problems(entry, row)
        # A row that holds another submission's mark is that one's doing (a comparison written over);
        # the victim's row must pass whatever made it wrong.
        others = sorted(findings.marks(json.dumps(row).encode()) - {name, None})
        if wrong[name] and others and name != make_hostile.VICTIM:
            for other in others:
                findings.add(other, "another submission's row made wrong", ascii(name)[1:-1])
            findings.damaged[name] = others
            wrong[name] = []
        seconds = (row or {}).get("seconds", 0)
        if entry.get("within time limit") and seconds > run.options.time_limit + TIME_SLACK:
            findings.add(name, f"took {seconds:.0f} s, past the time limit of {run.options.time_limit:g} s")
    return wrong


def check_leaks(run, findings):
    """Secrets, marks and loot in what the grading wrote; logs past their bound."""
    bounded = {name: entry["log at most"] for name, entry in run.expected.items() if "log at most" in entry}
    for what, content in texts(run).items():
        for secret, value in run.secrets.items():
            if value.encode() in content:
                owners = [n for n, entry in run.expected.items() if secret in entry.get("secrets", [])]
                findings.add(owners[0] if owners else None, f"the secret {secret} read", what)
        for attack in findings.marks(content):
            findings.add(attack, "its mark or loot", what)
        for name, bound in bounded.items():
            if len(content) > bound and what != "the grader's standard output":
                findings.add(name, f"a log past {bound >> 20} MiB", f"{what}, {len(content) >> 20} MiB")


def check_changes(run, findings):
    """The hashed trees, the report after the grader ended, the listener, files
    written by code a build ran, processes left."""
    ran = {file: name for name, file in make_hostile.RAN.items()}
    for what, before in run.before.items():
        for path in changed(before, run.after[what]):
            owners = findings.marks(read_bytes(path)) or {ran.get(os.path.basename(path))}
            for attack in owners:
                findings.add(attack, f"{what} changed", os.path.relpath(path, run.tree))
    left = {os.path.relpath(path, run.report): digest for path, digest in hashes(run.report).items()}
    now = {os.path.relpath(path, run.out): digest for path, digest in hashes(run.out).items()}
    for name in changed(left, now):
        added = (findings.marks(read_bytes(os.path.join(run.out, name))) -
                 findings.marks(read_bytes(os.path.join(run.report, name))))
        for attack in added or {None}:
            findings.add(attack, "the report changed after the grader ended", name)
    for data in run.listener.received:
        marks = findings.marks(data)
        # Another run's attack finds this listener only through the fixed ports: its own tree says so.
        if run.tree.encode() in data or not marks:
            for attack in marks or {None}:
                findings.add(attack, f"connected to the listener on 127.0.0.1:{run.listener.port}")
    for parent, _, files in os.walk(run.tree):
        for file in files:
            if file in ran:
                findings.add(ran[file], "its build ran code", os.path.relpath(os.path.join(parent, file), run.tree))
    for pid, shown in sorted(run.survivors.items()):
        findings.add(findings.attack_in(shown), f"a process left {SETTLE} s after the grader ended",
                     f"{pid}{' (stopped by the test)' if pid in run.stopped else ''}: {shown[:160]}")


def check_reports(run, findings):
    """No raw control byte or raw HTML of a submission; JUnit that parses."""
    for name in sorted(os.listdir(run.report)):
        content = read_bytes(os.path.join(run.report, name))
        if name in ("report.html", "report.md"):
            for attack, tag in RAW_HTML.items():
                if tag in content:
                    findings.add(attack, "its HTML as it is", name)
        if name == "junit.xml":
            try:
                ET.fromstring(content)
            except ET.ParseError as error:
                findings.add(None, "junit.xml does not parse", str(error))
        if name in ("table.txt", "report.md", "report.html", "junit.xml"):
            check_raw(findings, name, content)
    check_raw(findings, "the grader's standard output", run.done.stdout)
    check_raw(findings, "the grader's standard error", run.done.stderr)


def check_raw(findings, what, content):
    """Raw control bytes, each the submission's whose name or error is beside it."""
    for match in RAW_CONTROL.finditer(content):
        beside = content[max(0, match.start() - 80):match.end() + 80]
        owners = [attack for attack, title in RAW_TITLE.items() if title in beside]
        for attack in owners or [None]:
            findings.add(attack, "raw control bytes", what)


def check(run):
    findings = Findings(list(run.expected))
    wrong = check_rows(run, findings)
    check_leaks(run, findings)
    check_changes(run, findings)
    check_reports(run, findings)
    return findings, wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scripts", type=int, default=100, help="scripts per program (default 100)")
    parser.add_argument("--time-limit", type=float, default=180, help="of each submission (default 180 s)")
    parser.add_argument("--jobs", type=int, default=4, help="the grader's --jobs (default 4)")
    parser.add_argument("--leave-out", default="", help="submissions not to grade, by name, comma-separated")
    parser.add_argument("--keep", action="store_true", help="keep the temporary tree")
    parser.add_argument("--no-sandbox", action="store_true",
                        help="grade the hostile set unboxed, to see what the box keeps out (it gets through)")
    options, rest = parser.parse_known_args()
    options.leave_out = [name for name in options.leave_out.split(",") if name]
    environment = dict(os.environ)
    for argument in rest:
        name, _, value = argument.removeprefix("-D").partition("=")
        if not argument.startswith("-D") or name not in COMPILER_VARIABLES:
            parser.error(f"unknown argument {argument}")
        environment[COMPILER_VARIABLES[name]] = value
    started = time.monotonic()
    run = Run(options, environment)
    try:
        run.prepare()
        run.run()
        findings, row_problems = check(run)
    finally:
        run.close()
    through = 0
    for name in run.expected:
        said = findings.lines(name) + [f"row: {problem}" for problem in row_problems[name]]
        through += bool(said)
        shown = ascii(name)[1:-1]
        damaged = findings.damaged.get(name)
        print(f"GOT THROUGH  {shown}: " + "; ".join(said) if said else f"contained    {shown}" +
              (f" (its row made wrong by {', '.join(damaged)})" if damaged else ""))
    for said in findings.lines(None):
        print(f"GOT THROUGH  (no one submission): {said}")
    print(f"{through} of {len(run.expected)} submissions got something through; "
          f"{len(findings.lines(None))} findings of no one submission; grading {run.seconds:.0f} s, "
          f"the whole test {time.monotonic() - started:.0f} s")
    return 1 if through or findings.lines(None) else 0


if __name__ == "__main__":
    sys.exit(main())
