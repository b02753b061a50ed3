#!/usr/bin/env bash
# A session bus that accepts connections but never answers (here a real dbus-daemon, stopped)
# must not keep the box from appearing: GTK's accessibility bridge would wait on it for good.
# The program gives the bus a bounded time, ended before the measurement is, then shows the box
# without the bridge, as promptly as with it; it still
# ends with 1 once dismissed, and writes nothing. Where the bus answers, the AT-SPI tests show
# the bridge kept.
# Usage: hung_bus_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
program=$1
errors="$TEST_TMP/errors"

start_session_bus
bus_daemon=$(pgrep -P "$SESSION_BUS_PID" -x dbus-daemon)
[[ -n $bus_daemon ]] || fail "no dbus-daemon under dbus-run-session"
kill -STOP "$bus_daemon"
# A stopped daemon takes no SIGTERM: it is let go on again before the bus is ended.
trap 'kill -CONT "$bus_daemon" 2>/dev/null; end_test' EXIT
start_xvfb
export GDK_BACKEND=x11

start_program /dev/null "$errors" "$program"
find_x11_box 40 "hung session bus"
echo "box after ${ELAPSED_MS} ms on a session bus that never answers"
expect_box_in_time "hung session bus"
press_on_box Return
end_program Return 10
[[ $STATUS -eq 1 ]] || fail "hung session bus: exit status $STATUS, expected 1 (OK)"
expect_quiet "$errors" "hung session bus"
