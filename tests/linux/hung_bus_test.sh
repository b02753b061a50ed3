#!/usr/bin/env bash
# A session bus that accepts connections but never answers (here a real dbus-daemon, stopped)
# must not keep the box from appearing: GTK's accessibility bridge would wait on it for good.
# The program gives the bus a bounded time, then shows the box without the bridge; it still
# ends with 1 once dismissed, and writes nothing. Where the bus answers, the AT-SPI tests show
# the bridge kept.
# Usage: hung_bus_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
program=$1
errors="$TEST_TMP/errors"
# Time from the end of the measurement to the box: the bound on the bus, 2 s, and room for a
# loaded machine; the bridge alone waits 25 s or more.
LATE_MS=12000

start_session_bus
bus_daemon=$(pgrep -P "$SESSION_BUS_PID" -x dbus-daemon)
[[ -n $bus_daemon ]] || fail "no dbus-daemon under dbus-run-session"
kill -STOP "$bus_daemon"
# A stopped daemon takes no SIGTERM: it is let go on again before the bus is ended.
trap 'kill -CONT "$bus_daemon" 2>/dev/null; end_test' EXIT
start_xvfb
export GDK_BACKEND=x11

start=$(now_ms)
"$program" </dev/null >/dev/null 2>"$errors" &
pid=$!
BACKGROUND_PIDS+=("$pid")
window=$(timeout 40 xdotool search --sync --onlyvisible --name '^CPU info$' | head -n 1)
elapsed=$(($(now_ms) - start))
[[ -n $window ]] || fail "no box within 40 s on a session bus that never answers"
echo "box after ${elapsed} ms on a session bus that never answers"
((elapsed <= 2500 + LATE_MS)) || fail "box after ${elapsed} ms, more than ${LATE_MS} ms after the measurement"
xdotool windowfocus --sync "$window" key Return
timeout 10 tail --pid="$pid" -f /dev/null || fail "Return did not end the program"
wait "$pid"
status=$?
[[ $status -eq 1 ]] || fail "exit status $status, expected 1 (OK)"
[[ ! -s $errors ]] || fail "wrote to standard error: $(cat "$errors")"
