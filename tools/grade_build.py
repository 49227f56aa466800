#!/usr/bin/env python3
"""Build queue submissions you trust against drivers built once (harness/queue_harness/grade_build.py)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harness"))
from queue_harness.grade_build import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
