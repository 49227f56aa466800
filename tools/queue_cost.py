#!/usr/bin/env python3
"""Launches the harness's comparison of each queue operation's cost (queue_harness.cost)."""

import os
import sys

# The harness's package lies beside tools/ in the checkout.
sys.path.insert(1, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harness"))
from queue_harness import cost  # noqa: E402

if __name__ == "__main__":
    sys.exit(cost.main())
