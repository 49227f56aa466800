"""The build's commands run within bounds: a time limit, the output kept, in a box or not."""

import os
import signal
import subprocess
import threading
import time


# A compiler or linker that takes longer is stopped: the submission fails to build.
COMMAND_TIMEOUT = 600
# A build may write this much in all; the box's file size limit stops a single file first.
BUILD_FILE_SIZE = 128 << 20


OUTPUT_KEPT = 1 << 20  # bytes of a command's output kept: the rest is read and dropped


def run_bounded(command, timeout, cwd=None, env=None):
    """(status, the output's first OUTPUT_KEPT bytes, whether it timed out) of a
    command whose standard output and error are one pipe; one past TIMEOUT is
    killed with its process group. However much it writes, the grader holds no
    more than that."""
    process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    kept = []

    def drain():
        size = 0
        while chunk := process.stdout.read1(1 << 16):
            if size < OUTPUT_KEPT:
                kept.append(chunk[:OUTPUT_KEPT - size])
            size += len(chunk)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    timed_out = False
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
        process.wait()
    # A process that left the group may still hold the pipe: it is not waited for.
    reader.join(5)
    return process.returncode, b"".join(kept), timed_out


def run_step(command, cwd, env=None, box=None, deadline=None):
    """(status, output) of a command, in BOX when one is given; a time-out is a
    failure with its own line."""
    timeout = COMMAND_TIMEOUT if deadline is None else max(0.1, min(COMMAND_TIMEOUT, deadline - time.monotonic()))
    if box is not None:
        command, cwd, env = box.command(command, cwd=cwd, env={"TMPDIR": "/tmp", "LC_ALL": "C"}), None, None
    status, output, timed_out = run_bounded(command, timeout, cwd, env)
    text = output.decode(errors="replace")
    if timed_out:
        return 1, text + f"\nerror: timed out after {timeout:.0f} s\n"
    return status, text
