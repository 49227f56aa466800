"""A submission taken in: its files copied within bounds, its queue sources found, the headers it
compiles against."""

import dataclasses
import os
import re
import shutil
from pathlib import Path
from typing import Dict, List, Optional

from .grade_build_kit import CXX_SUFFIXES, C_SUFFIXES, PROJECT


# The public headers a submission compiles against: all a build box shows of the checkout.
INTERFACE_HEADERS = ["queue/queue.h", "basic/intq.h"]
# What a submission may hand in: its names are passed to compilers and linkers,
# so only these, never beginning with a dash, a dot or an at sign.
SAFE_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.+-]{0,99}")
MOST_FILES = 200
MOST_BYTES = 16 << 20
MOST_SOURCES = 32


# --- a submission ---


def copy_submission(folder, dest) -> Optional[str]:
    """Copies the submission FOLDER into DEST, which must not exist: regular
    files and folders only, every name of the safe set, within the bounds of
    size. Gives what refuses it, or None; a refused submission leaves DEST
    incomplete, to be removed."""
    folder = Path(folder)
    if folder.is_symlink():
        return "the submission folder is a symbolic link"
    files = 0
    total = 0
    for parent, folders, names in os.walk(folder, followlinks=False):
        files += len(folders)
        if files > MOST_FILES:
            return f"more than {MOST_FILES} files and folders or {MOST_BYTES >> 20} MiB"
        here = Path(parent)
        target = Path(dest) / here.relative_to(folder)
        target.mkdir(parents=True)
        for name in sorted(folders) + sorted(names):
            path = here / name
            shown = path.relative_to(folder)
            if not SAFE_NAME.fullmatch(name):
                return f"a file name outside letters, digits and _.+- (not first): {str(shown)!r}"
            if path.is_symlink():
                return f"a symbolic link: {shown}"
        for name in sorted(names):
            path = here / name
            if not path.is_file():
                return f"not a regular file: {path.relative_to(folder)}"
            # A hard link may name a file of the grader's anywhere on its disk.
            if path.stat().st_nlink > 1:
                return f"a file with more than one name (a hard link): {path.relative_to(folder)}"
            files += 1
            total += path.stat().st_size
            if files > MOST_FILES or total > MOST_BYTES:
                return f"more than {MOST_FILES} files and folders or {MOST_BYTES >> 20} MiB"
            shutil.copyfile(path, target / name, follow_symlinks=False)
    return None


def interface_headers(work) -> Path:
    """WORK/headers: the interface headers alone, at their paths below the top
    folder, for the include path of a boxed compile."""
    root = Path(work) / "headers"
    for header in INTERFACE_HEADERS:
        (root / header).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(PROJECT / header, root / header)
    return root


@dataclasses.dataclass
class _Sources:
    queues: Dict[str, Path]  # "queue", "intq": the file
    others: List[Path]
    problem: Optional[str]


def find_sources(folder: Path) -> _Sources:
    """The submission's queue files and the other sources linked with both."""
    queues: Dict[str, Path] = {}
    others = []
    suffixes = C_SUFFIXES + CXX_SUFFIXES
    for path in sorted(folder.iterdir()):
        if not path.is_file() or path.suffix not in suffixes:
            continue
        if path.stem in ("queue", "intq"):
            if path.stem in queues:
                return _Sources({}, [], f"two sources of one queue: {queues[path.stem].name} and {path.name}")
            queues[path.stem] = path
        else:
            others.append(path)
    problem = None
    if not queues:
        names = ", ".join(stem + suffix for stem in ("queue", "intq") for suffix in suffixes)
        problem = f"nothing to build: no queue source ({names}) in {folder}"
    return _Sources(queues, others, problem)
