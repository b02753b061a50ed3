#!/usr/bin/env bash
# Under Wine the Windows program shows, after the measurement, a box named exactly "CPU info"
# with one line of report; Return dismisses it and the program ends with status 1 (IDOK). Wine
# reads the program's manifest into its activation context without an error. Only the line's
# shape is checked: in the VM the clock rate is an emulated CPU's, which means nothing.
# (Wine answers Escape and the close button with IDCANCEL where Windows answers IDOK, so those
# are not what this test presses.) Usage: box_test.sh WINE_RUN PROGRAM SCREENSHOT
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
source "$(dirname "$0")/show_box.sh"
run=$1 program=$2 screenshot=$3
trace="$TEST_TMP/trace"
if reason=$("$run" --why-not); then skip "$reason"; fi

before_return() {
    local name
    name=$("$run" xdotool getwindowname "$1")
    [[ $name == "CPU info" ]] || fail "box is named '$name'"
    sleep 0.5  # let it draw before the picture
    "$run" import -window root "$screenshot"
}
WINEDEBUG=-all,+msgbox,+actctx show_box "$run" "$program" "$trace" \
    || { show_trace "$trace"; fail "no box: Wine's desktop process failed to start"; }
((ELAPSED_MS >= MEASUREMENT_MS)) \
    || fail "box after ${ELAPSED_MS} ms, before the $MEASUREMENT_MS ms of measuring"

text=$(box_text "$trace")
echo "box after ${ELAPSED_MS} ms: '$text'; Return -> status $STATUS; screenshot $screenshot"
[[ $text =~ $REPORT_LINE ]] || { show_trace "$trace"; fail "box text has the wrong shape"; }
[[ $STATUS -eq 1 ]] || { show_trace "$trace"; fail "exit status $STATUS, expected 1 (IDOK)"; }

# The activation context: Wine reports a manifest it cannot parse, or a dependency it cannot
# find, as a fixme or an err of its actctx channel. Its traces of the settings it read and of
# the dependency it added show that the manifest read is the program's own.
errors=$(grep -E '(fixme|err):actctx:' "$trace")
[[ -z $errors ]] || fail "Wine's activation context: $errors"
for read in 'got L"dpiAwareness" L"PerMonitorV2,System"' \
            'adding name=L"Microsoft.Windows.Common-Controls" version=6.0.0.0'; do
    grep -qF "$read" "$trace" \
        || { show_trace "$trace"; fail "Wine did not read from the manifest: $read"; }
done
echo "manifest read: $(grep -cF 'trace:actctx:' "$trace") activation-context trace lines, no error:"
grep -F -e 'got L"dpiAwareness"' -e 'adding name=L"Microsoft.Windows.Common-Controls"' "$trace"
