#!/usr/bin/env bash
# A process stopped part way through the measurement (SIGSTOP, then SIGCONT 3 s later) counts
# the stop as cycles and shows a rate far too high: it still prints the line and ends with 0,
# and says on standard error, once, how late its sleep ended and that the rate may be high.
# Runs that are not stopped say nothing of the kind: idle, and beside stress-ng --cpu 0 at
# ordinary priority, where a sleep wakes late by a scheduler tick or a few.
# Usage: late_sleep_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"

STOP_SECONDS=3
BUSY_RUNS=3
WARNING='^cpureport: a timed sleep ended ([0-9]+) ms late '
WARNING+='\(the process was stopped or starved\); the rate may be high$'
# clock_nanosleep's number on x86-64, as /proc/PID/syscall shows a thread blocked in it: only
# the measurement's sleeps use it.
CLOCK_NANOSLEEP=230

# Ordinary priority for every run: as nobody where the test is root (which could take
# SCHED_FIFO), with no RLIMIT_RTPRIO, and no system bus, so that no RealtimeKit raises it.
if ((EUID == 0)); then
    program_for_nobody "$1"
    ORDINARY=("${AS_NOBODY[@]}" prlimit --rtprio=0)
else
    NOBODY_PROGRAM=$1
    ORDINARY=(prlimit --rtprio=0)
fi
RUN=("${NO_DISPLAY[@]}" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$TEST_TMP/no-bus.socket"
     "${ORDINARY[@]}" "$NOBODY_PROGRAM" --print)

# run_case NAME stop|quiet: one --print run, stopped for STOP_SECONDS part way through its
# measurement or left alone; the line and status 0 either way, and the warning only when
# stopped.
run_case() {
    local name=$1 mode=$2 late measuring=no call
    start_program "$TEST_TMP/output" "$TEST_TMP/errors" "${RUN[@]}"
    if [[ $mode == stop ]]; then
        # In the measurement's first sleep, then a little further in.
        for _ in $(seq 400); do
            read -r call _ 2>/dev/null <"/proc/$PROGRAM_PID/syscall"
            [[ $call == "$CLOCK_NANOSLEEP" ]] && measuring=yes && break
            sleep 0.01
        done
        [[ $measuring == yes ]] || fail "$name: never seen in its measurement's sleep"
        sleep 0.3
        kill -STOP "$PROGRAM_PID"
        sleep "$STOP_SECONDS"
        kill -CONT "$PROGRAM_PID"
    fi
    end_program "$name" 30
    echo "$name: status $STATUS: $(cat "$TEST_TMP/output") $(cat "$TEST_TMP/errors")"
    [[ $STATUS -eq 0 ]] || fail "$name: exit status $STATUS, expected 0"
    expect_report_line "$TEST_TMP/output" "$name"
    if [[ $mode == quiet ]]; then
        expect_quiet "$TEST_TMP/errors" "$name"
        return
    fi
    [[ $(wc -l <"$TEST_TMP/errors") -eq 1 && $(cat "$TEST_TMP/errors") =~ $WARNING ]] \
        || fail "$name: stderr does not say the rate may be high: $(cat "$TEST_TMP/errors")"
    late=${BASH_REMATCH[1]}
    # Stopped inside a 500 ms sleep for 3 s: it ended at least 2.5 s late.
    ((late >= STOP_SECONDS * 1000 - 500)) \
        || fail "$name: says $late ms late, for a $STOP_SECONDS s stop"
}

run_case "stopped for $STOP_SECONDS s" stop
run_case "idle" quiet
command -v stress-ng >/dev/null || skip "stress-ng is not installed"
stress-ng --cpu 0 --timeout 120 </dev/null >/dev/null 2>&1 &
BACKGROUND_PIDS+=($!)
sleep 1  # its workers running
for run in $(seq "$BUSY_RUNS"); do
    run_case "beside stress-ng --cpu 0, ordinary priority, run $run" quiet
done
