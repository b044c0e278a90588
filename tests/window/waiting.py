"""Waiting on a state, with every wait stretched alike for slower builds."""

import os
import time

# The sanitized build runs several times slower: scripts/test-sanitized stretches every wait by this factor.
TIMEOUT_SCALE = float(os.environ.get("BK_TIMEOUT_SCALE", "1"))


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    timeout *= TIMEOUT_SCALE
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)
