#!/usr/bin/env python3
"""The accuracy benchmark judges each configuration on the runs the host did not stall: those
are shown apart and neither count towards the goal nor against it, a configuration runs again
until it has its count of them (within its limit of tries), and too few leaves it unjudged."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import accuracy  # noqa: E402


def run(exact, stalled=False):
    return {"error": 0.0 if exact else 1.0, "exact": exact, "stalled": stalled,
            "overhead_ms": 30.0, "stall_ms": 100.0 if stalled else 0.5}


def config(goal, wanted, runs):
    c = accuracy.Config("case", False, False, False, goal)
    c.wanted = wanted
    c.runs = runs
    return c


CLEAN, MISS, STALLED_CLEAN, STALLED_MISS = run(True), run(False), run(True, True), run(False, True)

#        name, goal, wanted, runs, expected check(), expected needs_runs()
CASES = [
    ("all exact, with stalled runs beside", "all exact", 2,
     [CLEAN, STALLED_CLEAN, CLEAN, STALLED_MISS], True, False),
    ("a miss the host did not cause counts", "all exact", 2, [CLEAN, MISS], False, False),
    ("19 in 20: one counted miss allowed", "19 in 20 exact", 20,
     [CLEAN] * 19 + [MISS, STALLED_MISS], True, False),
    ("19 in 20: two counted misses are too many", "19 in 20 exact", 20,
     [CLEAN] * 18 + [MISS, MISS], False, False),
    ("too few unstalled runs yet: runs again", "all exact", 2,
     [CLEAN, STALLED_CLEAN], None, True),
    ("too few, out of tries: unjudged", "all exact", 2,
     [CLEAN] + [STALLED_CLEAN] * 5, None, False),
]

failures = 0
for name, goal, wanted, runs, judged, again in CASES:
    c = config(goal, wanted, runs)
    got = (c.check(), c.needs_runs())
    if got != (judged, again):
        failures += 1
        print(f"FAIL: {name}: check() {got[0]}, needs_runs() {got[1]}; "
              f"expected {judged}, {again}", file=sys.stderr)
table = accuracy.table([config("all exact", 2, [CLEAN, STALLED_MISS, CLEAN])], [], 2096.0, None)
if "| case | 2 |" not in table or "| 1: 0 exact, worst E +1.00 |" not in table:
    failures += 1
    print(f"FAIL: the stalled run is not shown apart:\n{table}", file=sys.stderr)
print(f"{len(CASES) + 1 - failures} of {len(CASES) + 1} judged as expected")
sys.exit(1 if failures else 0)
