#!/usr/bin/env python3
"""Writes the standard input of every transcript case of one program into a seed
corpus folder, three files per case (the input delivered whole, in reads of 1
byte and in reads of 7), each named by the hash of its bytes.

    make_corpus.py PROGRAM OUT_DIR TRANSCRIPT.t...
"""

import hashlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "transcripts"))
import run_transcripts  # noqa: E402  the transcript parser


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    program, out_dir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(out_dir, exist_ok=True)
    written = 0
    for path in files:
        for case in run_transcripts.parse(path):
            if case.program != program or case.stdin_from is not None:
                continue
            # The first byte is the read size (see tests/fuzz/program_run.h): all at
            # once, and in reads of 1 and of 7 bytes.
            for read_size in (b"\xff", b"\x00", b"\x06"):
                data = read_size + bytes(case.stdin)
                name = hashlib.sha1(data).hexdigest()
                with open(os.path.join(out_dir, name), "wb") as f:
                    f.write(data)
                written += 1
    print(f"{program}: {written} seed inputs in {out_dir}")
    return 0 if written else 1


if __name__ == "__main__":
    sys.exit(main())
