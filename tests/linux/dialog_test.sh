#!/usr/bin/env bash
# Under X the report is a dialog titled exactly "CPU info" that appears after the measurement;
# the given key dismisses it and the program ends with status 1 (OK).
# Usage: dialog_test.sh PROGRAM KEY SCREENSHOT
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
program=$1 key=$2 screenshot=$3
errors="$TEST_TMP/errors"
start_xvfb

start=$(now_ms)
"$program" </dev/null >/dev/null 2>"$errors" &
pid=$!
BACKGROUND_PIDS+=("$pid")
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^CPU info$' | head -n 1)
elapsed=$(($(now_ms) - start))
[[ -n $window ]] || fail "no window named 'CPU info' appeared"
name=$(xdotool getwindowname "$window")
[[ $name == "CPU info" ]] || fail "window is named '$name'"
((elapsed >= 2500)) || fail "dialog after ${elapsed} ms, before the 2.5 s of measuring"

sleep 0.5  # let it draw before the picture
import -window root "$screenshot"
xdotool windowfocus --sync "$window" key "$key"
timeout 10 tail --pid="$pid" -f /dev/null || fail "$key did not end the program"
wait "$pid"
status=$?

echo "dialog after ${elapsed} ms; $key -> status $status; screenshot $screenshot"
[[ $status -eq 1 ]] || fail "exit status $status, expected 1 (OK)"
[[ ! -s $errors ]] || fail "wrote to standard error: $(cat "$errors")"
