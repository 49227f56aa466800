"""The box every step of an untrusted submission runs in: bubblewrap with no
network and a process space of its own, the system and the step's inputs
read-only and nothing else of the machine, an unprivileged user, resource
limits, and memory and processes bounded by a cgroup.

    box = Box(Limits(), read_only=[kit], writable=[out])
    subprocess.run(box.command(["cc", ...], cwd=out), ...)
    box.close()          # ends whatever the box still runs, removes its cgroup

A Box is one cgroup shared by every command run through it, each command its
own bubblewrap instance: when a command ends, everything it started ends with
it (its process space goes), and close() ends what is left. `unavailable()`
says why no box can be made here, or None.
"""

import dataclasses
import errno
import itertools
import os
import pwd
import shutil
import signal
import subprocess
import threading
import time
from typing import Dict, List, Optional, Sequence

CGROUP_ROOT = "/sys/fs/cgroup"
# Read-only inside every box: the system's programs and libraries, and the few
# files of /etc that compilers, the loader and valgrind read.
SYSTEM_PATHS = ["/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"]
ETC_PATHS = ["/etc/alternatives", "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/localtime"]
PATH = "/usr/local/bin:/usr/bin:/bin"
# The uids a root grader gives its boxes: the first that no account holds.
BOX_UIDS = range(61000, 62000)
INSTALL_HINT = ("install bubblewrap (Debian: apt-get install bubblewrap) on a Linux kernel with user "
                "namespaces, or grade with --no-sandbox, trusting every submission")


@dataclasses.dataclass
class Limits:
    """What one box may use. memory and processes hold for all its processes
    together; cpu_seconds, file_size and open_files for each process."""

    memory: int = 2 << 30
    processes: int = 128
    cpu_seconds: int = 900
    file_size: int = 256 << 20
    open_files: int = 1024
    disk: int = 512 << 20  # the box's /tmp, in memory

    def to_dict(self):
        return dataclasses.asdict(self)

    @classmethod
    def from_dict(cls, data):
        return cls(**{field.name: int(data[field.name]) for field in dataclasses.fields(cls) if field.name in data})


class SandboxError(Exception):
    """A box could not be made: the grader must not run the step unboxed."""


def box_uid() -> int:
    """The uid a box runs as: the grader's own, or when the grader is root a uid
    that no account of the machine holds."""
    if os.geteuid() != 0:
        return os.geteuid()
    for uid in BOX_UIDS:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
    raise SandboxError(f"every uid from {BOX_UIDS.start} to {BOX_UIDS.stop - 1} has an account")


# --- cgroups ---


def _own_cgroups() -> Dict[str, str]:
    """This process's cgroup path per v1 controller, and "" for the v2 hierarchy."""
    paths = {}
    try:
        with open("/proc/self/cgroup") as file:
            for line in file:
                _, controllers, path = line.rstrip("\n").split(":", 2)
                for controller in controllers.split(",") if controllers else [""]:
                    paths[controller] = path
    except OSError:
        pass
    return paths


def _group_parents() -> List[str]:
    """The folders a box's cgroups are made in: those of this process's own
    memory and pids groups (v1), or of its v2 group."""
    own = _own_cgroups()
    v1 = [os.path.join(CGROUP_ROOT, c) + own[c] for c in ("memory", "pids")
          if c in own and os.path.isdir(os.path.join(CGROUP_ROOT, c))]
    if len(v1) == 2:
        return v1
    if os.path.exists(os.path.join(CGROUP_ROOT, "cgroup.controllers")):
        return [CGROUP_ROOT + own.get("", "/")]
    return []


class _Cgroups:
    """The groups of one box: memory and pids, under v1 or v2."""

    _made = itertools.count()

    def __init__(self, limits: Limits):
        parents = _group_parents()
        name = f"queue-grade-{os.getpid()}-{next(self._made)}"
        self.folders: List[str] = []
        if len(parents) == 2:
            memory = self._make(os.path.join(parents[0], name))
            pids = self._make(os.path.join(parents[1], name))
            self._write(memory, "memory.limit_in_bytes", limits.memory)
            # Swap counts too where the kernel keeps that account.
            if os.path.exists(os.path.join(memory, "memory.memsw.limit_in_bytes")):
                self._write(memory, "memory.memsw.limit_in_bytes", limits.memory)
            self._write(pids, "pids.max", limits.processes)
            return
        if parents:
            # Where the grader's own group may hand its controllers down.
            try:
                with open(os.path.join(parents[0], "cgroup.subtree_control"), "w") as control:
                    control.write("+memory +pids\n")
            except OSError:
                pass
            group = self._make(os.path.join(parents[0], name))
            if not all(os.path.exists(os.path.join(group, f)) for f in ("memory.max", "pids.max")):
                self.remove()
                raise SandboxError(f"the memory and pids controllers are not enabled below {parents[0]}")
            self._write(group, "memory.max", limits.memory)
            if os.path.exists(os.path.join(group, "memory.swap.max")):
                self._write(group, "memory.swap.max", 0)
            self._write(group, "pids.max", limits.processes)
            return
        raise SandboxError("no cgroup with the memory and pids controllers")

    def _make(self, path):
        try:
            os.mkdir(path)
        except OSError as error:
            self.remove()
            raise SandboxError(f"cannot make the cgroup {path}: {error.strerror}") from None
        self.folders.append(path)
        return path

    def _write(self, folder, name, value):
        try:
            with open(os.path.join(folder, name), "w") as file:
                file.write(f"{value}\n")
        except OSError as error:
            self.remove()
            raise SandboxError(f"cannot set {name} of {folder}: {error.strerror}") from None

    def procs(self):
        return [os.path.join(folder, "cgroup.procs") for folder in self.folders]

    def members(self):
        pids = set()
        for path in self.procs():
            try:
                with open(path) as file:
                    pids.update(int(line) for line in file if line.strip())
            except OSError:
                pass
        return pids

    def peak_memory(self) -> Optional[int]:
        for folder in self.folders:
            for name in ("memory.max_usage_in_bytes", "memory.peak"):
                try:
                    with open(os.path.join(folder, name)) as file:
                        return int(file.read())
                except (OSError, ValueError):
                    continue
        return None

    def kill_all(self, wait=5.0):
        """Kills every process left in the groups, until none is left."""
        deadline = time.monotonic() + wait
        while True:
            left = self.members()
            if not left or time.monotonic() > deadline:
                return not left
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            time.sleep(0.02)

    def remove(self):
        for folder in reversed(self.folders):
            for _ in range(100):
                try:
                    os.rmdir(folder)
                    break
                except FileNotFoundError:
                    break
                except OSError as error:
                    if error.errno != errno.EBUSY:
                        break
                    time.sleep(0.02)
        self.folders = []


# --- the box ---

_live = set()  # the boxes of this process not yet closed
_live_lock = threading.Lock()


def kill_all():
    """Kills what every open box of this process runs (a signal handler may call
    it); the boxes stay open until closed."""
    with _live_lock:
        boxes = list(_live)
    for box in boxes:
        box.groups.kill_all(wait=0)


def remove_stale():
    """Removes the cgroups that boxes of processes now gone left behind (a
    process killed before it closed its boxes), ending what they still hold."""
    for controller_root in _group_parents():
        try:
            names = os.listdir(controller_root)
        except OSError:
            continue
        for name in names:
            if not name.startswith("queue-grade-"):
                continue
            try:
                pid = int(name.split("-")[2])
                os.kill(pid, 0)
                continue
            except (ValueError, IndexError):
                continue
            except ProcessLookupError:
                pass
            except PermissionError:
                continue
            stale = _Cgroups.__new__(_Cgroups)
            stale.folders = [os.path.join(controller_root, name)]
            stale.kill_all()
            stale.remove()


def _system_binds() -> List[str]:
    args = []
    for path in SYSTEM_PATHS:
        if os.path.islink(path):
            args += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            args += ["--ro-bind", path, path]
    for path in ETC_PATHS:
        if os.path.exists(path):
            args += ["--ro-bind", path, path]
    return args


def reachable(path, uid=None) -> bool:
    """Whether the box's user can reach PATH: every folder above it (and PATH,
    when a folder) lets that user pass."""
    uid = box_uid() if uid is None else uid
    path = os.path.abspath(path)
    parts = path.split(os.sep)
    for end in range(1, len(parts) + 1):
        folder = os.sep.join(parts[:end]) or os.sep
        try:
            status = os.stat(folder)
        except OSError:
            return False
        if not os.path.isdir(folder) and end == len(parts):
            break
        allowed = status.st_mode & (0o100 if status.st_uid == uid else 0o001)
        if not allowed:
            return False
    return True


class Box:
    """A cgroup and a view of the file system: read_only paths (or (source,
    target) pairs) and writable folders, each seen at its own path unless a
    target is given. Thread-safe: many commands may run in it at once."""

    def __init__(self, limits: Limits, read_only: Sequence = (), writable: Sequence[str] = ()):
        self.limits = limits
        self.uid = box_uid()
        self.binds = _system_binds()
        for entry in read_only:
            source, target = (entry, entry) if isinstance(entry, (str, os.PathLike)) else entry
            self._check_reachable(source)
            self.binds += ["--ro-bind", os.fspath(source), os.fspath(target)]
        for folder in writable:
            folder = os.fspath(folder)
            if os.geteuid() == 0:
                _give(folder, self.uid)
            self._check_reachable(folder)
            self.binds += ["--bind", folder, folder]
        self.groups = _Cgroups(limits)
        with _live_lock:
            _live.add(self)

    def _check_reachable(self, path):
        if not reachable(path, self.uid):
            raise SandboxError(f"the box's user (uid {self.uid}) cannot reach {path}: a folder above it is closed "
                               "to other users")

    def command(self, argv: Sequence[str], cwd: Optional[str] = None, env: Optional[Dict[str, str]] = None):
        """The argv that runs ARGV in the box, in CWD, with only the environment
        ENV (and PATH, HOME and TMPDIR)."""
        limits = self.limits
        join = 'for f; do [ "$f" = -- ] && break; echo $$ > "$f" || exit 125; shift; done; shift; exec "$@"'
        argv_out = ["/bin/sh", "-c", join, "sh", *self.groups.procs(), "--",
                    "prlimit", f"--cpu={limits.cpu_seconds}", f"--fsize={limits.file_size}",
                    f"--nofile={limits.open_files}", "--core=0", "--"]
        if os.geteuid() == 0:
            argv_out += ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups",
                         "--inh-caps=-all", "--"]
        # The /tmp of its own comes first: binds below /tmp are mounted on it.
        argv_out += ["bwrap", "--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent",
                     "--new-session", "--cap-drop", "ALL", "--hostname", "box",
                     "--size", str(limits.disk), "--tmpfs", "/tmp", *self.binds, "--proc", "/proc", "--dev", "/dev",
                     "--clearenv", "--setenv", "PATH", PATH, "--setenv", "HOME", "/tmp", "--setenv", "TMPDIR", "/tmp"]
        for name, value in (env or {}).items():
            argv_out += ["--setenv", name, value]
        if cwd is not None:
            argv_out += ["--chdir", os.fspath(cwd)]
        return argv_out + ["--", *map(os.fspath, argv)]

    def peak_memory(self):
        return self.groups.peak_memory()

    def close(self):
        """Ends every process the box still has and removes its cgroup."""
        with _live_lock:
            _live.discard(self)
        self.groups.kill_all()
        self.groups.remove()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


def _give(folder, uid):
    """FOLDER and what it holds become the box user's, so that it can write there."""
    os.chown(folder, uid, uid)
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            os.lchown(os.path.join(parent, name), uid, uid)


_checked = None


def unavailable() -> Optional[str]:
    """Why no box can be made on this machine (with what to do), or None. The
    answer is found once, by making a box and running a command in it."""
    global _checked
    if _checked is not None:
        return _checked or None
    reason = ""
    missing = [tool for tool in ("bwrap", "prlimit") + (("setpriv",) if os.geteuid() == 0 else ())
               if shutil.which(tool) is None]
    if missing:
        reason = f"{', '.join(missing)} not found: {INSTALL_HINT}"
    else:
        try:
            with Box(Limits(processes=8, memory=64 << 20)) as box:
                done = subprocess.run(box.command(["/bin/true"]), capture_output=True, text=True, timeout=30)
            if done.returncode != 0:
                said = (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[-1]
                reason = f"a box cannot be started ({said}): {INSTALL_HINT}"
        except SandboxError as error:
            reason = f"{error}: run the grader as root, or where it may make cgroups, or grade with --no-sandbox"
        except (OSError, subprocess.TimeoutExpired) as error:
            reason = f"a box cannot be started ({error}): {INSTALL_HINT}"
    _checked = reason
    return reason or None
