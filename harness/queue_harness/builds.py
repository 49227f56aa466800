"""What a build holds: where its programs and harness lie, which queue each program drives, how a run ended."""

import os
import signal

# The programs by the name after "queue-", in the order reports list them.
PROGRAMS = ("int", "str", "rec", "basic")
# Which programs drive which queue: queue_* behind the first three, intq_* behind basic.
QUEUE_PROGRAMS = {"queue": ["int", "str", "rec"], "intq": ["basic"]}
TARGETS = ["queue-" + name for name in PROGRAMS]
# Where a sanitized build with a queue under test keeps its plain copies, for valgrind.
UNSANITIZED = "unsanitized"


def build_root(bin_dir):
    """The build folder whose programs are in BIN_DIR (<build>/bin)."""
    return os.path.normpath(os.path.join(bin_dir, ".."))


def harness_path(bin_dir):
    """The allocation harness of the build whose programs are in BIN_DIR."""
    return os.path.join(build_root(bin_dir), "harness", "with-failing-alloc")


def fork_server_path(bin_dir):
    """The fork server of the build whose programs are in BIN_DIR."""
    return os.path.join(build_root(bin_dir), "harness", "fork-server")


def server_path(bin_dir):
    """The build's fork server, or None when it has none that runs."""
    path = fork_server_path(bin_dir)
    return path if os.path.isfile(path) and os.access(path, os.X_OK) else None


def unsanitized_path(bin_dir, name):
    """Where a sanitized build keeps the plain copy of its program NAME."""
    return os.path.join(build_root(bin_dir), UNSANITIZED, "bin", name)


def sanitized(content):
    """Whether a program, given as its bytes, is built with the sanitizers."""
    return b"__asan_init" in content


def signal_name(returncode):
    """The name of the signal that a negative return code says ended a run."""
    try:
        return signal.Signals(-returncode).name
    except ValueError:
        return f"signal {-returncode}"


def program_paths(directory, name):
    """The program's path, or a message that says where the programs are."""
    path = os.path.join(directory, name)
    if os.path.exists(path):
        return path, None
    inside = os.path.join(directory, "bin")
    if os.path.exists(os.path.join(inside, name)):
        return None, f"no program {path}; the programs of a build are in {inside}"
    return None, f"no program {path}"


def harness_missing(directory):
    harness = harness_path(directory)
    if not os.access(harness, os.X_OK):
        return f"no harness at {harness}: build with the linker's --wrap"
    return None
