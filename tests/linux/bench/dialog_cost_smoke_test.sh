#!/usr/bin/env bash
# One round of the dialog-cost benchmark: every row of its table and its goals are written.
# Usage: dialog_cost_smoke_test.sh DIALOG_COST_PY PROGRAM FLOOR MAP_WATCH
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
bench=$1 program=$2 floor=$3 map_watch=$4
out="$TEST_TMP"

skip_unless_strace_works  # the benchmark reads its moments from strace
command -v weston >/dev/null || skip "weston is not installed"
command -v stress-ng >/dev/null || skip "stress-ng is not installed (the busy rows' load)"

# In the background, so that a time limit's SIGTERM reaches the benchmark and it ends its
# X server and programs on the way out.
python3 "$bench" --runs 1 --out "$out" --program "$program" --floor "$floor" \
    --map-watch "$map_watch" &
bench_pid=$!
BACKGROUND_PIDS+=("$bench_pid")
wait "$bench_pid" || fail "the benchmark failed"

table=$out/dialog_cost.md
# One table for each display, X11 first, each with its rows, its ratios and its goals.
for display in X11 Wayland; do
    section=$(sed -n "/^| $display | runs |/,/^| $display: median end/p" "$table")
    [[ -n $section ]] || fail "no table for $display"
    for row in "cpureport" "floor" "floor with GDK_GL=disable"; do
        grep -Eq "^\| $row \| 1 \| [0-9]+ ms \| [0-9]+ ms \| [0-9.]+ MB \|" <<<"$section" \
            || fail "$display: no figures for '$row'"
    done
    # The program's box has a process of its own: its peak, and the measuring process's apart.
    grep -Eq "^\| cpureport \| 1 \| [0-9]+ ms \| [0-9]+ ms( \| [0-9.]+ MB){3} \|" <<<"$section" \
        || fail "$display: no peak for cpureport's measuring process apart from its dialog"
    # The box timed on the busy machine too: shown, or the line printed and counted apart.
    busy='cpureport, busy \(3 stress-ng workers a processor\)'
    # Figures where the box came, dashes where the one run ended without one, and counted.
    { grep -Eq "^\| $busy \| 1 \| [0-9]+ ms \| [0-9]+ ms \|" <<<"$section" \
          && grep -Eq "timed only; 0 of 1 ended with no box" <<<"$section"; } \
        || { grep -Eq "^\| $busy \| 1 \| — \| — \|" <<<"$section" \
             && grep -Eq "timed only; 1 of 1 ended with no box" <<<"$section"; } \
        || fail "$display: no busy row for cpureport, or its run without a box not counted"
    grep -Eq "^\| cpureport / floor \| \| [0-9.]+ \|" <<<"$section" \
        || fail "$display: no ratio to the floor"
    for goal in "peak RSS of every dialog run" "median end of measurement"; do
        grep -Eq "^\| $display: $goal.*\| (yes|NO) \|$" <<<"$section" \
            || fail "$display: goal '$goal' not judged"
    done
done
[[ -s $out/dialog_cost_runs.csv ]] || fail "no runs.csv"
echo "table written"
