"""Starts every process of the comparison and the cost tools, bounds how many run at once, and ends them all together.

Every process is started by start() here, so that end() can end them all at
once: on SIGINT or SIGTERM (end_on_signals()), or when the tool's standard
output has gone. take_slot() and give_slot() bound the runs at work at one
time, across forked workers.
"""

import contextlib
import multiprocessing
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


class Ending(Exception):
    """The tool is ending: no process starts any more."""


# A process group of its own; a new group rather than a new session where Python
# can make one, as that still starts the program the quick way.
OWN_GROUP = {"process_group": 0} if sys.version_info >= (3, 11) else {"start_new_session": True}
# How long end() gives the processes it asks to end before it kills them.
POLITE_SECONDS = 0.8

# The processes started here and not yet seen to end, by pid: (whether each leads
# a group of its own, the signal it is asked to end with before it is killed).
_started = {}
_starting = threading.RLock()
_main_starting = False
_ending = None
_folders = []
_slots = None


def _forget_parent():
    """A forked worker ends its own processes, not its parent's."""
    global _started, _starting, _main_starting, _ending, _folders
    _started, _starting, _main_starting, _ending, _folders = {}, threading.RLock(), False, None, []


os.register_at_fork(after_in_child=_forget_parent)


def start(argv, own_group=True, polite=None, **popen):
    """Starts a process (subprocess.Popen's arguments), in a group of its own
    unless OWN_GROUP is false; end() sends it POLITE first when given. Every
    process of the tools is started here: a candidate's or the reference's
    program, harness, fork server or callgrind run."""
    global _main_starting
    main = threading.current_thread() is threading.main_thread()
    try:
        with _starting:
            if _ending is not None:
                raise Ending()
            _main_starting = _main_starting or main
            try:
                process = subprocess.Popen(argv, **(OWN_GROUP if own_group else {}), **popen)
                track(process.pid, own_group, polite)
            finally:
                if main:
                    _main_starting = False
    finally:
        if main and _ending is not None:
            # A signal that came while the process started (or failed to) ends the
            # tool now that the process is known.
            end(_ending)
    return process


def track(pid, own_group=False, polite=None):
    """A process started some other way (a forked worker), for end() to end."""
    _started[pid] = (own_group, polite)


def ended(pid):
    """A process that the tool has seen end."""
    _started.pop(pid, None)


def _send(pid, own_group, number):
    try:
        if own_group:
            os.killpg(pid, number)
        else:
            os.kill(pid, number)
    except (ProcessLookupError, PermissionError):
        pass


def _running(pid):
    try:
        return os.waitpid(pid, os.WNOHANG)[0] == 0
    except ChildProcessError:
        return False


def end(status):
    """Ends the tool at once with STATUS: the processes it started asked to end
    (forked workers and fork servers, which end their own) or killed with their
    groups, its temporary folders removed. Returns only to a start() of the main
    thread's that the signal interrupted, which ends the tool itself."""
    global _ending
    if _ending is None:
        _ending = status
    main = threading.current_thread() is threading.main_thread()
    if main and _main_starting:
        return
    if main:
        for number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(number, signal.SIG_IGN)
    # A process that another thread is starting is known once it gives the lock
    # up; no other starts after that.
    _starting.acquire(timeout=1)
    for pid, (own_group, polite) in list(_started.items()):
        _send(pid, own_group, polite or signal.SIGKILL)
    deadline = time.monotonic() + POLITE_SECONDS
    asked = [pid for pid, (_, polite) in list(_started.items()) if polite]
    while asked and time.monotonic() < deadline:
        time.sleep(0.005)
        asked = [pid for pid in asked if _running(pid)]
    for pid, (own_group, _) in list(_started.items()):
        _send(pid, own_group, signal.SIGKILL)
    for folder in list(_folders):
        shutil.rmtree(folder, ignore_errors=True)
    os._exit(status)


def end_on_signals():
    """SIGINT and SIGTERM end the tool as end() does, with 128 + the signal's
    number; forked workers inherit it, so that each ends its own processes."""
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda number, _: end(128 + number))


@contextlib.contextmanager


def temporary_folder(prefix):
    """A temporary folder that end() removes too."""
    folder = tempfile.mkdtemp(prefix=prefix)
    _folders.append(folder)
    try:
        yield folder
    finally:
        _folders.remove(folder)
        shutil.rmtree(folder, ignore_errors=True)


def usable_cpus():
    """The CPUs this process may run on: its affinity mask where it has one."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def limit_runs(count):
    """At most COUNT runs at work at one time, in this process and in the workers
    it forks from now on; None for no bound."""
    global _slots
    _slots = multiprocessing.get_context("fork").BoundedSemaphore(count) if count else None


def take_slot(wait=True):
    """One of the runs that limit_runs() allows, given back by give_slot(); False
    when WAIT is false and every one is at work."""
    return _slots is None or _slots.acquire(wait)


def give_slot():
    if _slots is not None:
        _slots.release()


@contextlib.contextmanager


def slot():
    take_slot()
    try:
        yield
    finally:
        give_slot()


