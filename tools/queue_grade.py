#!/usr/bin/env python3
"""Grade a folder of queue implementations against the project's own queues (harness/queue_harness/grade_cli.py)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harness"))
from queue_harness.grade_cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
