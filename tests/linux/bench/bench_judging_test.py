#!/usr/bin/env python3
"""The accuracy benchmark judges each configuration on the runs the host did not stall: those
are shown apart and neither count towards the goal nor against it, a configuration runs again
until it has its count of them (within its limit of tries), and too few leaves it unjudged.
Where the host stalled every run the plot still comes, saying there is nothing to plot."""

import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "bench"))
import accuracy  # noqa: E402

SKIPPED = 77  # the test runner's skip code (SKIP_RETURN_CODE)


def run(exact, stalled=False, word=None):
    error = 0.0 if exact else 1.0
    return {"error": error, "exact": exact, "stalled": stalled, "word": word,
            "covered": word is not None and error <= word,
            "overhead_ms": 30.0, "stall_ms": 100.0 if stalled else 0.5}


def config(goal, wanted, runs):
    c = accuracy.Config("case", goal=goal)
    c.wanted = wanted
    c.runs = runs
    return c


CLEAN, MISS, STALLED_CLEAN, STALLED_MISS = run(True), run(False), run(True, True), run(False, True)
# A miss the word owns up to, one it understates, and an exact run that carried it anyway.
MISS_COVERED, MISS_UNDERSTATED = run(False, word=1), run(False, word=0)
CLEAN_WORDED = run(True, word=1)
EITHER = "exact, or the word covers"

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
    ("exact or covered: every run one or the other", EITHER, 3,
     [CLEAN, MISS_COVERED, CLEAN_WORDED], True, False),
    ("exact or covered: a silent miss fails", EITHER, 2, [CLEAN, MISS], False, False),
    ("exact or covered: a word that understates fails", EITHER, 2,
     [MISS_COVERED, MISS_UNDERSTATED], False, False),
]

failures = 0
for name, goal, wanted, runs, judged, again in CASES:
    c = config(goal, wanted, runs)
    got = (c.check(), c.needs_runs())
    if got != (judged, again):
        failures += 1
        print(f"FAIL: {name}: check() {got[0]}, needs_runs() {got[1]}; "
              f"expected {judged}, {again}", file=sys.stderr)

# The "met" cell, and the figures beside it, as the table shows them.
#        name, goal, wanted, runs, what the row must hold
ROWS = [
    ("the stalled run is shown apart", "all exact", 2, [CLEAN, STALLED_MISS, CLEAN],
     "| case | 2 | +0.00 | +0.00 | 0.00 | 2/2 | 0/2 | 0/0 | 30 ms | 1: 0 exact, worst E +1.00 | "
     "all exact | yes |"),
    ("a miss: NO", "all exact", 2, [CLEAN, MISS],
     "| case | 2 | +0.50 | +1.00 | 1.00 | 1/2 | 0/2 | 0/1 | 30 ms | 0 | all exact | NO |"),
    ("too few: not judged, figures shown", "all exact", 2, [CLEAN] + [STALLED_CLEAN] * 5,
     "| case | 1 | +0.00 | +0.00 | 0.00 | 1/1 | 0/1 | 0/0 | 30 ms | 5: 5 exact, worst E +0.00 | "
     "all exact | "
     "not judged: too few runs the host left alone |"),
    ("the words counted, and the misses they cover", EITHER, 3,
     [CLEAN_WORDED, MISS_COVERED, MISS_UNDERSTATED],
     "| case | 3 | +1.00 | +1.00 | 1.00 | 1/3 | 3/3 | 1/2 | 30 ms | 0 | "
     "exact, or the word covers | NO |"),
]
for name, goal, wanted, runs, row in ROWS:
    table = accuracy.table([config(goal, wanted, runs)], [], 2096.0, None)
    if row not in table.splitlines():
        failures += 1
        print(f"FAIL: {name}: no row\n{row}\nin\n{table}", file=sys.stderr)

# The plot, where some rows have counted runs and where the host stalled every run.
PLOTS = [
    ("runs to plot", [config("all exact", 2, [CLEAN, MISS])], True),
    ("the host stalled every run", [config("all exact", 2, [STALLED_CLEAN, STALLED_MISS]),
                                    config(EITHER, 2, [STALLED_MISS])], False),
]
if shutil.which("gnuplot"):
    for name, configs, plotted in PLOTS:
        with tempfile.TemporaryDirectory() as out:
            try:
                got = accuracy.plot(configs, Path(out))
            except subprocess.CalledProcessError as error:
                got = f"gnuplot failed: {error}"
            png = Path(out, "accuracy.png")
            if got != plotted or not png.exists() or png.read_bytes()[:8] != b"\x89PNG\r\n\x1a\n":
                failures += 1
                print(f"FAIL: {name}: plot() gave {got}, expected {plotted}, and a PNG",
                      file=sys.stderr)
checks = len(CASES) + len(ROWS) + (len(PLOTS) if shutil.which("gnuplot") else 0)
print(f"{checks - failures} of {checks} as expected")
if failures:
    sys.exit(1)
if not shutil.which("gnuplot"):
    print("SKIP: gnuplot is not installed (package gnuplot-nox): the plots were not checked")
    sys.exit(SKIPPED)
