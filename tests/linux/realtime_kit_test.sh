#!/usr/bin/env bash
# An unprivileged user's program asks RealtimeKit for real-time, on a private system bus with
# the real rtkit-daemon and polkitd: where polkit allows it, the thread runs under SCHED_RR from
# the measurement through the box, and survives the RLIMIT_RTTIME that the daemon demands even
# at a tenth of its usual 200 ms, below the longest run without a blocking call in the dialog's
# start; where only a high priority is allowed, it gets the daemon's nice level; where nothing
# is, the run goes on at ordinary priority.
# Usage: realtime_kit_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
program=$1
REALTIME_KIT=org.freedesktop.RealtimeKit1
AS_NOBODY=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)

"${AS_NOBODY[@]}" true 2>/dev/null || skip "cannot run the program as the user nobody"
home="$TEST_TMP/home"
mkdir -p "$home" && chown nobody "$home" && chmod 755 "$TEST_TMP"

# start_bus ALLOWED [rtkit-daemon options...]: a private bus with RealtimeKit on it, its polkit
# allowing the actions that start with ALLOWED; sets bus_pid and exports DBUS_SYSTEM_BUS_ADDRESS.
start_bus() {
    local dir
    dir=$(mktemp -d "$TEST_TMP/bus.XXXX")
    bash "$(dirname "$0")/../lib/realtime_kit_bus.sh" "$dir" "$@" </dev/null >/dev/null 2>&1 &
    bus_pid=$!
    BACKGROUND_PIDS+=("$bus_pid")
    for _ in $(seq 300); do
        [[ -e $dir/address || -e $dir/skipped ]] && break
        kill -0 "$bus_pid" 2>/dev/null || break
        sleep 0.05
    done
    [[ -e $dir/skipped ]] && skip "$(cat "$dir/skipped")"
    [[ -e $dir/address ]] || fail "the private bus did not come up"
    export DBUS_SYSTEM_BUS_ADDRESS
    DBUS_SYSTEM_BUS_ADDRESS=$(cat "$dir/address")
}

stop_bus() {
    kill "$bus_pid"
    wait "$bus_pid" 2>/dev/null
    unset DBUS_SYSTEM_BUS_ADDRESS
}

# run_as_nobody COMMAND...: in the background, as nobody; sets pid.
run_as_nobody() {
    "${AS_NOBODY[@]}" env HOME="$home" "$@" </dev/null >"$TEST_TMP/output" 2>"$TEST_TMP/errors" &
    pid=$!
    BACKGROUND_PIDS+=("$pid")
}

# scheduling_of PID: "policy level nice" of its main thread, as ps shows them (TS, RR, FF).
scheduling_of() {
    ps -o cls=,rtprio=,ni= -p "$1" | xargs
}

# finish: waits for the program; sets status.
finish() {
    timeout 20 tail --pid="$pid" -f /dev/null || fail "the program did not end"
    wait "$pid"
    status=$?
    [[ ! -s $TEST_TMP/errors ]] || fail "wrote to standard error: $(cat "$TEST_TMP/errors")"
}

# 1. Real-time granted, through the dialog, under a tight RLIMIT_RTTIME.
start_bus "$REALTIME_KIT." --rttime-usec-max=20000
start_xvfb
run_as_nobody "$program"
sleep 1.2  # within the measurement
measuring=$(scheduling_of "$pid")
limit=$(grep "Max realtime timeout" "/proc/$pid/limits" | awk '{print $4, $5}')
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^CPU info$' | head -n 1)
[[ -n $window ]] || fail "no box appeared (the program ended with $(wait "$pid"; echo $?))"
showing=$(scheduling_of "$pid")
sleep 0.3
xdotool windowfocus --sync "$window" key Return
finish
echo "granted: measuring '$measuring', box '$showing', RLIMIT_RTTIME '$limit', status $status"
[[ $measuring == "RR 20 -" ]] || fail "measured under '$measuring', expected SCHED_RR 20"
[[ $showing == "RR 20 -" ]] || fail "showed the box under '$showing', expected SCHED_RR 20"
[[ $limit == "10000 20000" ]] || fail "RLIMIT_RTTIME '$limit', expected soft 10000, hard 20000"
((status == 1)) || fail "exit status $status, expected 1 (OK): killed by the run limit?"
stop_bus

# 2. Only a high priority allowed; 3. nothing allowed. Without a display: the line is the report.
for case in "$REALTIME_KIT.acquire-high-priority:TS - -15" "nothing.:TS - 0"; do
    allowed=${case%%:*} expected=${case#*:}
    start_bus "$allowed"
    run_as_nobody "${NO_DISPLAY[@]}" "$program"
    sleep 1.2
    measuring=$(scheduling_of "$pid")
    finish
    echo "allowed '$allowed': measuring '$measuring', status $status, '$(cat "$TEST_TMP/output")'"
    [[ $measuring == "$expected" ]] || fail "measured under '$measuring', expected '$expected'"
    ((status == 0)) || fail "exit status $status, expected 0"
    grep -Eq '^.{12} at [0-9]+ MHz$' "$TEST_TMP/output" || fail "no report line"
    stop_bus
done
