"""Keeps the reference's outcomes of the generated scripts in a file, so that the comparisons of one grading make them once.

Each program's outcomes are kept under the identity of what made them: the
content of the reference's program, harness and fork server, the seed, the time
limit, whether the harness ran, the sanitizer options and the fields of an
Outcome. A comparison reads the outcomes of a program whose identity is the
same, makes the others, and writes the file again when it made any, at once by
a rename: comparisons of one grading that run side by side each read a whole
file, and the last to write keeps its own outcomes.

The file is a pickle: only the grader writes it, in its work folder, which no
candidate's process sees (each runs in a box that holds its own build alone:
sandbox.Box; with --no-sandbox a candidate runs as the grader's user, who could
be made to run anything anyway), so what it loads is its own.
"""

import glob
import hashlib
import os
import pickle
import tempfile

from . import runs

FORMAT = 1  # of the file; a file of another is read as none


def identity(pair):
    """What the reference's outcomes of the pair's program depend on."""
    # An Outcome's fields too: one kept before a field was added would lack it.
    fields = sorted(vars(runs.Outcome(b"", b"", 0)))
    digest = hashlib.sha256(f"{FORMAT}\n{pair.name}\n{pair.seed}\n{pair.timeout!r}\n{pair.with_alloc}\n"
                            f"{sorted(runs.SANITIZER_OPTIONS.items())}\n{fields}\n".encode())
    side = pair.reference
    for path in (side.program, side.harness, side.server):
        digest.update(f"{path is not None and os.path.exists(path)}\n".encode())
        if path is not None and os.path.exists(path):
            with open(path, "rb") as binary:
                for block in iter(lambda: binary.read(1 << 20), b""):
                    digest.update(block)
    return digest.hexdigest()


def read(path):
    """{program: (identity, {(script, failing): result})} of the file, {} when
    there is none or it cannot be read."""
    try:
        with open(path, "rb") as file:
            kept = pickle.load(file)
    except (OSError, EOFError, pickle.UnpicklingError, AttributeError, ImportError, IndexError, TypeError,
            ValueError):
        return {}
    if not isinstance(kept, dict) or kept.get("format") != FORMAT:
        return {}
    return kept.get("programs", {})


def load(path, pairs):
    """Gives each pair the outcomes kept for its reference, where they are its own."""
    kept = read(path)
    for pair in pairs:
        pair.identity = identity(pair)
        known, outcomes = kept.get(pair.name, (None, {}))
        pair.stored = outcomes if known == pair.identity else {}


def made_path(directory, pair):
    """Where a worker leaves the reference's outcomes it made for the pair's program."""
    return os.path.join(directory, f"reference-{pair.name}-{os.getpid()}.pickle")


def leave_made(directory, pair, made):
    if made:
        with open(made_path(directory, pair), "wb") as file:
            pickle.dump(made, file, protocol=pickle.HIGHEST_PROTOCOL)


def save(path, directory, pairs):
    """Writes the file again with the outcomes the workers made, when they made
    any: the programs of this comparison with theirs added, the others as they
    were. Gives how many outcomes were added."""
    added = 0
    programs = read(path)
    for pair in pairs:
        outcomes = dict(pair.stored)
        for made in glob.glob(os.path.join(directory, f"reference-{pair.name}-*.pickle")):
            with open(made, "rb") as file:
                new = pickle.load(file)
            added += sum(1 for key in new if key not in outcomes)
            outcomes.update(new)
        programs[pair.name] = (pair.identity, outcomes)
    if not added:
        return 0
    folder = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile("wb", dir=folder, prefix=".reference-outcomes-", delete=False) as file:
        try:
            pickle.dump({"format": FORMAT, "programs": programs}, file, protocol=pickle.HIGHEST_PROTOCOL)
            file.close()
            os.replace(file.name, path)
        except BaseException:
            os.unlink(file.name)
            raise
    return added

