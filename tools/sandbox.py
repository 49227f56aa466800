"""The grader's box under the name the comparison imports it by, the very module of the package."""

import importlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harness"))
sys.modules[__name__] = importlib.import_module("queue_harness.sandbox")
