"""The kit's unit tests run on a submission's build, and gtest's output read."""

import json
import os
import re
from pathlib import Path
from typing import Dict, List, Optional
from . import builds, sandbox

from .grade_build_kit import UNIT_TEST_INFO
from .grade_build_run import run_bounded


# The unit tests of each queue through its interface, as gtest filter patterns.
UNIT_TEST_SUITES = {
    "queue": ["QueueTest.*", "*/InsertWalk.*", "*/EraseWalk.*", "*/NoMemory.*", "NoMemoryForTheQueue.*",
              "AbsentQueue.*"],
    "intq": ["IntqTest.*", "*/IntqInsertWalk.*", "*/IntqEraseWalk.*", "*/IntqNoMemory.*"],
}
FAILURE_TEXT_LINES = 8


# --- the unit tests ---

TEST_RUN = re.compile(r"^\[ RUN      \] (\S+)$")
TEST_OK = "[       OK ] "
TEST_FAILED = "[  FAILED  ] "


def _failure_text(lines: List[str]) -> str:
    kept = [line for line in lines if line.strip()]
    return "\n".join(kept[:FAILURE_TEXT_LINES])


def parse_unit_tests(output: str, returncode: int, ending: Optional[str]) -> dict:
    """ran, failed and the first failure's text from a gtest run's output; a
    test that never finished (the run crashed or was stopped) has failed."""
    ran = 0
    failed: List[str] = []
    first_failure = None
    current = None
    since = []
    for line in output.splitlines():
        started = TEST_RUN.match(line)
        if started:
            ran += 1
            current, since = started.group(1), []
        elif current and (line.startswith(TEST_OK + current) or line.startswith(TEST_FAILED + current)):
            if line.startswith(TEST_FAILED):
                failed.append(current)
                if first_failure is None:
                    first_failure = f"{current}\n{_failure_text(since)}"
            current, since = None, []
        else:
            since.append(line)
    if current is not None or (returncode != 0 and not failed):
        name = current or "at exit"
        failed.append(name)
        text = _failure_text(since + ([ending] if ending else []))
        if first_failure is None:
            first_failure = f"{name}\n{text}".rstrip()
    return {"ran": ran, "failed": failed, "first_failure": first_failure}


def run_unit_tests(out, queues, timeout, limits=None, environment=None) -> dict:
    """The unit tests of the given queues through their interface, on the
    submission built into OUT, with the sanitizer options of the test suite
    (ENVIRONMENT, "NAME=VALUE" settings; by default those the build recorded).
    With LIMITS (sandbox.Limits) they run in a box that sees OUT alone, read-only."""
    out = Path(out).resolve()
    program = out / "tests" / "unit_tests"
    if not program.exists():
        raise FileNotFoundError(f"no unit tests: {program} was not built")
    patterns = [pattern for queue in sorted(queues) for pattern in UNIT_TEST_SUITES[queue]]
    if not patterns:
        return {"ran": 0, "failed": [], "first_failure": None}
    if environment is None:
        info_path = out / UNIT_TEST_INFO
        environment = json.loads(info_path.read_text())["environment"] if info_path.exists() else []
    settings = dict(setting.split("=", 1) for setting in environment)
    command = [str(program), "--gtest_color=no", "--gtest_filter=" + ":".join(patterns)]
    box = None
    if limits is not None:
        box = sandbox.Box(limits, read_only=[out])
        command, env = box.command(command, cwd="/tmp", env=settings), None
    else:
        env = dict(os.environ, **settings)
    try:
        returncode, output, timed_out = run_bounded(command, timeout, env=env)
    finally:
        if box is not None:
            box.close()
    ending = f"timed out after {timeout:g} s" if timed_out else None
    if ending is None and returncode < 0:
        ending = f"killed by {builds.signal_name(returncode)}"
    return parse_unit_tests(output.decode(errors="replace"), returncode, ending)
