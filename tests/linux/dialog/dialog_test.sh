#!/usr/bin/env bash
# Under X the report is a dialog titled exactly "CPU info" that appears after the measurement;
# dismissed, the program ends with status 1 (OK) and writes nothing. Dismissed by a key, or by
# another client destroying its window (xdotool windowclose, as a window manager's forced close
# does), which must not leave GTK tearing down a window already gone (its criticals). How soon
# the box comes is the benchmark's figure: on a loaded machine the program may give up on it,
# printing the line, and the run is taken again.
# Usage: dialog_test.sh PROGRAM Return|Escape|windowclose SCREENSHOT
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
program=$1 way=$2 screenshot=$3
errors="$TEST_TMP/errors"
start_xvfb
export GDK_BACKEND=x11

show_box_in_tries "$way" /dev/null "$errors" "$program"
name=$(xdotool getwindowname "$WINDOW")
[[ $name == "CPU info" ]] || fail "$way: window is named '$name'"
((ELAPSED_MS >= MEASUREMENT_MS)) \
    || fail "$way: dialog after ${ELAPSED_MS} ms, before the $MEASUREMENT_MS ms of measuring"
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
expect_dismissed "$way" "$STATUS"
expect_quiet "$errors" "$way"
