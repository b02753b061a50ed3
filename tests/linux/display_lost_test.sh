#!/usr/bin/env bash
# When the X server ends while the dialog is open, nobody pressed OK: the program ends as it
# does without a display. The report goes to standard output as one line and the status is 0;
# where standard output refuses it, standard error says so and the status is 255.
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
program=$1
output="$TEST_TMP/output" errors="$TEST_TMP/errors"

# lose_display STDOUT: runs the program with its standard output there, on a private X server
# that is ended once the dialog is up. Sets status.
lose_display() {
    start_xvfb
    "$program" >"$1" 2>"$errors" &
    pid=$!
    BACKGROUND_PIDS+=("$pid")
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^CPU info$' | head -n 1)
    [[ -n $window ]] || fail "no window named 'CPU info' appeared"
    kill "$XVFB_PID"
    wait "$XVFB_PID" 2>/dev/null
    timeout 10 tail --pid="$pid" -f /dev/null || fail "the program did not end with its display"
    wait "$pid"
    status=$?
}

lose_display "$output"
echo "report written: status $status, output: $(cat "$output")"
[[ $status -eq 0 ]] || fail "exit status $status, expected 0 (no OK was pressed)"
line=$(cat "$output"; echo .)  # keeps the final newline in view
[[ $line =~ ^.{12}\ at\ [0-9]+\ MHz$'\n'\.$ ]] || fail "output is not exactly the report line"
[[ ! -s $errors ]] || fail "wrote to standard error: $(cat "$errors")"

lose_display /dev/full
echo "report refused: status $status, standard error: $(cat "$errors")"
[[ $status -eq 255 ]] || fail "exit status $status, expected 255 (report lost)"
grep -q "could not write the report" "$errors" || fail "standard error does not say what failed"
