"""Where the grader finds the comparison, which is a tool of its own beside the launchers."""

import os
import sys

TOOLS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools")
COMPARE = os.path.join(TOOLS, "queue_compare.py")
sys.path.insert(0, TOOLS)
import queue_compare  # noqa: E402, F401
import queue_runner  # noqa: E402, F401
