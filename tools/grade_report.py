#!/usr/bin/env python3
"""The reports of a grading in every format (harness/queue_harness/grade_report_files.py)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harness"))
from queue_harness.grade_report_files import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
