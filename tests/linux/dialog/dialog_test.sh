#!/usr/bin/env bash
# Under X the report is a dialog titled exactly "CPU info" that appears after the measurement;
# dismissed, the program ends with status 1 (OK) and writes nothing. Dismissed by a key, or by
# another client destroying its window (xdotool windowclose, as a window manager's forced close
# does), which must not leave GTK tearing down a window already gone (its criticals). The box
# comes within what the README promises of the measurement's end.
# Usage: dialog_test.sh PROGRAM Return|Escape|windowclose SCREENSHOT
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
program=$1 way=$2 screenshot=$3
errors="$TEST_TMP/errors"
start_xvfb
export GDK_BACKEND=x11

start_program /dev/null "$errors" "$program"
find_x11_box 60 "$way"
name=$(xdotool getwindowname "$WINDOW")
[[ $name == "CPU info" ]] || fail "$way: window is named '$name'"
((ELAPSED_MS >= 2500)) || fail "$way: dialog after ${ELAPSED_MS} ms, before the 2.5 s of measuring"
expect_box_in_time "$way"
expect_app_id "$way"

sleep 1  # let it draw, and start what it animates, before the picture
import -window root "$screenshot"
if [[ $way == windowclose ]]; then
    xdotool windowclose "$WINDOW"
else
    press_on_box "$way"
fi
end_program "$way" 30

echo "dialog after ${ELAPSED_MS} ms; $way -> status $STATUS; screenshot $screenshot"
[[ $STATUS -eq 1 ]] || fail "$way: exit status $STATUS, expected 1 (OK)"
expect_quiet "$errors" "$way"
