#!/usr/bin/env bash
# Under Wine the Windows program shows, after the measurement, a box named exactly "CPU info"
# with one line of report; Return dismisses it and the program ends with status 1 (IDOK). Wine
# reads the program's manifest into its activation context without an error.
# (Wine answers Escape and the close button with IDCANCEL where Windows answers IDOK, so those
# are not what this test presses.) Usage: box_test.sh WINE_RUN PROGRAM SCREENSHOT
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
run=$1 program=$2 screenshot=$3
trace="$TEST_TMP/trace"
require_i386_host
show_trace() { echo "Wine's trace:"; cat "$trace"; }

start=$(now_ms)
WINEDEBUG=-all,+msgbox,+actctx "$run" wine "$program" </dev/null >/dev/null 2>"$trace" &
pid=$!
BACKGROUND_PIDS+=("$pid")
window=$(timeout 30 "$run" xdotool search --sync --name '^CPU info$' | head -n 1)
elapsed=$(($(now_ms) - start))
[[ -n $window ]] || { show_trace; fail "no box named 'CPU info' appeared"; }
name=$("$run" xdotool getwindowname "$window")
[[ $name == "CPU info" ]] || fail "box is named '$name'"
((elapsed >= 2500)) || fail "box after ${elapsed} ms, before the 2.5 s of measuring"

sleep 0.5  # let it draw before the picture
"$run" import -window root "$screenshot"
"$run" xdotool key --window "$window" Return 2>/dev/null
timeout 20 tail --pid="$pid" -f /dev/null || { show_trace; fail "Return did not end the program"; }
wait "$pid"
status=$?

# Wine's message-box trace is the one place the box's text can be read back.
text=$(sed -n 's/.*MSGBOX_OnInit L"\(.*\)"$/\1/p' "$trace" | head -n 1)
echo "box after ${elapsed} ms: '$text'; Return -> status $status; screenshot $screenshot"
[[ $text =~ ^.{12}\ at\ [0-9]+\ MHz$ ]] || { show_trace; fail "box text has the wrong shape"; }
[[ $status -eq 1 ]] || { show_trace; fail "exit status $status, expected 1 (IDOK)"; }

# The activation context: Wine reports a manifest it cannot parse, or a dependency it cannot
# find, as a fixme or an err of its actctx channel. Its traces of the settings it read and of
# the dependency it added show that the manifest read is the program's own.
errors=$(grep -E '(fixme|err):actctx:' "$trace")
[[ -z $errors ]] || fail "Wine's activation context: $errors"
for read in 'got L"dpiAwareness" L"PerMonitorV2,System"' \
            'adding name=L"Microsoft.Windows.Common-Controls" version=6.0.0.0'; do
    grep -qF "$read" "$trace" || { show_trace; fail "Wine did not read from the manifest: $read"; }
done
echo "manifest read: $(grep -cF 'trace:actctx:' "$trace") activation-context trace lines, no error"
