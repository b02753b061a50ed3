#!/usr/bin/env bash
# An unprivileged user's program asks RealtimeKit on the system bus before it measures, and
# gives that exchange 0.5 s in all. A system bus that authenticates and never answers Hello
# (a real dbus-daemon behind a proxy that passes the authentication only) must cost no more:
# the whole --print run takes the 2.5 s of measuring and that bound, with room for a loaded
# machine, well short of a D-Bus client's usual 25 s for Hello.
# Usage: silent_system_bus_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
source "$(dirname "$0")/../lib/stalled_bus.sh"
program_for_nobody "$1"
output="$TEST_TMP/output" errors="$TEST_TMP/errors"
LIMIT_MS=$((MEASUREMENT_MS + EXCHANGE_MS + PRINT_MARGIN_MS))

mkdir "$TEST_TMP/no-services"
start_bus system "$TEST_TMP/no-services"
stall no-hello after-auth "${BUS_ADDRESS#unix:path=}"
# No RLIMIT_RTPRIO, whatever the runner's: real-time only through RealtimeKit, so it is asked.
start_program "$output" "$errors" "${NO_DISPLAY[@]}" DBUS_SYSTEM_BUS_ADDRESS="$STALL_ADDRESS" \
    "${AS_NOBODY[@]}" prlimit --rtprio=0 "$NOBODY_PROGRAM" --print
end_program "system bus never answers Hello" 60
elapsed=$(($(now_ms) - START_MS))
echo "--print as nobody, system bus never answers Hello: status $STATUS after $elapsed ms: $(cat "$output")"
[[ $STATUS -eq 0 ]] || fail "exit status $STATUS, expected 0"
expect_report_line "$output" "system bus never answers Hello"
expect_quiet "$errors" "system bus never answers Hello"
((elapsed <= LIMIT_MS)) || fail "took $elapsed ms, more than $LIMIT_MS ms"
