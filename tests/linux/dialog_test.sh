#!/usr/bin/env bash
# Under X the report is a dialog titled exactly "CPU info" that appears after the measurement;
# dismissed, the program ends with status 1 (OK) and writes nothing. Dismissed by a key, or by
# another client destroying its window (xdotool windowclose, as a window manager's forced close
# does); that case runs under valgrind, since GTK frees the dialog on its way out.
# Usage: dialog_test.sh PROGRAM Return|Escape|windowclose SCREENSHOT
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
program=$1 way=$2 screenshot=$3
errors="$TEST_TMP/errors" memcheck="$TEST_TMP/memcheck"
start_xvfb
export GDK_BACKEND=x11

run=("$program")
if [[ $way == windowclose ]]; then
    run=(valgrind --log-file="$memcheck" "$program")
fi
start=$(now_ms)
"${run[@]}" </dev/null >/dev/null 2>"$errors" &
pid=$!
BACKGROUND_PIDS+=("$pid")
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^CPU info$' | head -n 1)
elapsed=$(($(now_ms) - start))
[[ -n $window ]] || fail "no window named 'CPU info' appeared"
name=$(xdotool getwindowname "$window")
[[ $name == "CPU info" ]] || fail "window is named '$name'"
((elapsed >= 2500)) || fail "dialog after ${elapsed} ms, before the 2.5 s of measuring"

sleep 1  # let it draw, and start what it animates, before the picture
import -window root "$screenshot"
if [[ $way == windowclose ]]; then
    xdotool windowclose "$window"
else
    xdotool windowfocus --sync "$window" key "$way"
fi
timeout 30 tail --pid="$pid" -f /dev/null || fail "$way did not end the program"
wait "$pid"
status=$?

echo "dialog after ${elapsed} ms; $way -> status $status; screenshot $screenshot"
[[ $status -eq 1 ]] || fail "exit status $status, expected 1 (OK)"
[[ ! -s $errors ]] || fail "wrote to standard error: $(cat "$errors")"
if [[ $way == windowclose ]]; then
    grep -q "ERROR SUMMARY: 0 errors" "$memcheck" || fail "memcheck: $(grep -A8 -m1 "Invalid\|uninitialised\|ERROR SUMMARY" "$memcheck")"
fi
