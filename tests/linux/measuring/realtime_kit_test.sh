#!/usr/bin/env bash
# An unprivileged user's program asks RealtimeKit for real-time, on a private system bus with
# the real rtkit-daemon and polkitd, beside whatever daemons the machine runs itself. Where
# polkit allows it, the measuring thread runs under SCHED_RR until the program ends, and
# survives the RLIMIT_RTTIME that the daemon demands, down to three kernel ticks; at two or
# fewer no warning can come before the kill, so real-time is declined for the daemon's high
# priority. Where only a high priority is allowed, it gets the daemon's nice level, or keeps a
# better one it started with; where nothing is, or the bus is wedged, the run goes on at
# ordinary priority.
# Usage: realtime_kit_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
REALTIME_KIT=org.freedesktop.RealtimeKit1
ALL="$REALTIME_KIT."
HIGH_PRIORITY="$REALTIME_KIT.acquire-high-priority"

program_for_nobody "$1"
program=$NOBODY_PROGRAM
mkdir -m 755 "$TEST_TMP/home" && chown nobody "$TEST_TMP/home"
# The kernel's tick, which RLIMIT_RTTIME is counted in (CLOCK_MONOTONIC_COARSE's resolution).
tick=$(python3 -c 'import time; print(round(time.clock_getres(6) * 1e6))')

# start_bus ALLOWED [rtkit-daemon options...]: a private bus with RealtimeKit on it, its polkit
# allowing the actions that start with ALLOWED; sets bus_pid and dbus_pid, and exports
# DBUS_SYSTEM_BUS_ADDRESS.
start_bus() {
    local dir
    dir=$(mktemp -d "$TEST_TMP/bus.XXXX")
    bash "$(dirname "$0")/../../lib/realtime_kit_bus.sh" "$dir" "$@" </dev/null >/dev/null 2>&1 &
    bus_pid=$!
    BACKGROUND_PIDS+=("$bus_pid")
    wait_for_s 15 or_ended "$bus_pid" \
        test -e "$dir/address" -o -e "$dir/skipped" -o -e "$dir/failed"
    [[ -e $dir/skipped ]] && skip "$(cat "$dir/skipped")"
    [[ -e $dir/failed ]] && fail "$(cat "$dir/failed")"
    [[ -e $dir/address ]] || fail "the private bus did not come up"
    dbus_pid=$(cat "$dir/bus-pid")
    export DBUS_SYSTEM_BUS_ADDRESS
    DBUS_SYSTEM_BUS_ADDRESS=$(cat "$dir/address")
}

stop_bus() {
    kill "$bus_pid"
    wait "$bus_pid" 2>/dev/null
    unset DBUS_SYSTEM_BUS_ADDRESS
}

# scheduling_of PID: "policy level nice" of its main thread, as ps shows them (TS, RR, FF).
scheduling_of() {
    ps -o cls=,rtprio=,ni= -p "$1" | xargs
}

# box_try_started: once the program measures, its scheduling and RLIMIT_RTTIME, into measuring
# and limit (run_case's).
box_try_started() {
    wait_for measuring "$PROGRAM_PID" || give_up "$name: never seen in its measurement's sleeps"
    measuring=$(scheduling_of "$PROGRAM_PID")
    limit=$(awk '/^Max realtime timeout/ {print $4, $5}' "/proc/$PROGRAM_PID/limits" 2>/dev/null)
}

ORDINARY="TS - 0"
EXCHANGE_TRIES=5

# run_case NAME BOX EXPECTED LIMIT [COMMAND PREFIX...]: runs the program as nobody, started
# through the prefix (prlimit, nice), with the box under Xvfb (BOX "box", dismissed with OK:
# status 1) or without a display (the line, status 0). Checks its scheduling part way through
# measuring and, with the box, while it shows, with the box's process's then; and its
# RLIMIT_RTTIME (soft hard, "-" for any).
run_case() {
    local name=$1 box=$2 expected=$3 expected_limit=$4 measuring limit showing status
    local box_process box_scheduling
    shift 4
    if [[ $box == box ]]; then
        show_box_in_tries "$name" "$TEST_TMP/output" "$TEST_TMP/errors" \
            "$@" "${AS_NOBODY[@]}" env HOME="$TEST_TMP/home" "$program"
        showing=$(scheduling_of "$PROGRAM_PID")
        box_process=$(pgrep -P "$PROGRAM_PID" | head -n 1)
        box_scheduling=$(scheduling_of_threads "$box_process")
        sleep 0.3
        press_on_box Return
    else
        start_program "$TEST_TMP/output" "$TEST_TMP/errors" \
            "$@" "${AS_NOBODY[@]}" "${NO_DISPLAY[@]}" HOME="$TEST_TMP/home" "$program"
        box_try_started
        showing=$measuring
    fi
    end_program "$name"
    status=$STATUS
    echo "$name: measuring '$measuring', showing '$showing'" \
        "(the box's process '${box_scheduling:-}'), RLIMIT_RTTIME '$limit'," \
        "status $status in $(($(now_ms) - START_MS)) ms: $(cat "$TEST_TMP/output")"
    # Ordinary priority where more was due: the exchange can outlast its 0.5 s on a loaded
    # machine (polkit's answer comes late), and the program then goes on without. Taken again;
    # a grant that never comes fails every run.
    if [[ $measuring == "$ORDINARY" && $expected != "$ORDINARY" ]] \
            && ((${try:-1} < EXCHANGE_TRIES)); then
        echo "$name: run ${try:-1} of $EXCHANGE_TRIES at ordinary priority; taken again"
        try=$((${try:-1} + 1)) run_case "$name" "$box" "$expected" "$expected_limit" "$@"
        return
    fi
    expect_quiet "$TEST_TMP/errors" "$name"
    [[ $measuring == "$expected" ]] \
        || fail "$name: measured under '$measuring', expected '$expected'"
    [[ $showing == "$expected" ]] \
        || fail "$name: showed the box under '$showing', expected '$expected'"
    # The box's process, whatever the program got, at the ordinary priority it started with.
    [[ $box != box || $box_scheduling == "TS - 0" ]] \
        || fail "$name: the box's process ran '$box_scheduling' under the box, expected 'TS - 0'"
    [[ $expected_limit == - || $limit == "$expected_limit" ]] \
        || fail "$name: RLIMIT_RTTIME '$limit', expected '$expected_limit'"
    if [[ $box == box ]]; then
        expect_dismissed "$name" "$status" "killed by the run limit?"
    else
        ((status == 0)) || fail "$name: exit status $status, expected 0"
        expect_report_line "$TEST_TMP/output" "$name"
    fi
}

start_xvfb

# Real-time granted, through the box, under RLIMIT_RTTIMEs that the daemon demands: five ticks
# (a tenth of its usual 200 ms at 250 Hz), warned at half; three, warned after one.
start_bus "$ALL" --rttime-usec-max=$((5 * tick))
run_case "granted, five ticks" box "RR 20 -" "$((5 * tick / 2)) $((5 * tick))"
stop_bus
start_bus "$ALL" --rttime-usec-max=$((3 * tick))
run_case "granted, three ticks" box "RR 20 -" "$tick $((3 * tick))"
stop_bus

# Two ticks, demanded by the daemon or inherited: the kill would come first, so real-time is
# declined and the daemon's high priority asked for.
start_bus "$ALL" --rttime-usec-max=$((2 * tick))
run_case "declined, two ticks demanded" box "TS - -15" -
stop_bus
start_bus "$ALL"
run_case "declined, two ticks inherited" box "TS - -15" - prlimit --rttime=$((2 * tick))
stop_bus

# Only a high priority allowed: the daemon's nice level, or a better one the program has.
start_bus "$HIGH_PRIORITY"
run_case "high priority" none "TS - -15" -
run_case "high priority, started at nice -20" none "TS - -20" - nice -n -20
stop_bus

# Nothing allowed, and a bus wedged with RealtimeKit on it: ordinary priority, in time.
start_bus nothing.
run_case "nothing allowed" none "TS - 0" -
kill -STOP "$dbus_pid"
started_ms=$(now_ms)
run_case "wedged bus" none "TS - 0" -
elapsed_ms=$(($(now_ms) - started_ms))
kill -CONT "$dbus_pid"
# The measurement, the exchange's bound, and room for a loaded machine: short of D-Bus's own 25 s
# for a call, let alone for ever.
limit_ms=$((MEASUREMENT_MS + EXCHANGE_MS + PRINT_MARGIN_MS))
((elapsed_ms <= limit_ms)) || fail "wedged bus: the run took $elapsed_ms ms, more than $limit_ms ms"
stop_bus
