#!/usr/bin/env bash
# The word on the figure: a run whose sleeps ended late enough to move it says, in one line on
# standard error after the measurement, how high the rate may read, and that bound covers the
# error the run shows, against the counter's true rate over the run (tsc_mark, before and
# after). A run that says nothing shows the true rate, rounded. The line and status 0 stand
# either way. Every run is at ordinary priority, where a busy machine legitimately makes the
# sleeps late: stopped part way (SIGSTOP, then SIGCONT), idle, and beside work at the
# program's own nice value and above it.
# Usage: late_sleep_test.sh PROGRAM TSC_MARK
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"

TSC_MARK=$2
BUSY_RUNS=3
# Where the run was stopped, the bound is the lateness converted, rounded up: above the error
# by at most 1 MHz, and by what the clock reads around each interval add (microseconds, but a
# preemption there on a loaded machine counts whole).
STOPPED_LOOSENESS_MHZ=2
STOPPED_LOOSENESS_PERCENT=2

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

# run_case NAME STOP_MS: one --print run, stopped for STOP_MS part way through its measurement
# (0: not stopped); its standard error stamped line by line with the time each line came.
run_case() {
    local name=$1 stop_ms=$2 line mark0 mark1
    rm -f "$TEST_TMP/errors.fifo" && mkfifo "$TEST_TMP/errors.fifo"
    while IFS= read -r line; do echo "$(now_ms) $line"; done \
        <"$TEST_TMP/errors.fifo" >"$TEST_TMP/stamped" &
    local stamper=$!
    mark0=$("$TSC_MARK")
    start_program "$TEST_TMP/output" "$TEST_TMP/errors.fifo" "${RUN[@]}"
    if ((stop_ms > 0)); then
        # In the measurement's first sleep, then a little further in.
        wait_for measuring "$PROGRAM_PID" || give_up "$name: never seen in its measurement's sleep"
        sleep 0.3
        kill -STOP "$PROGRAM_PID"
        sleep "$((stop_ms / 1000)).$(printf %03d $((stop_ms % 1000)))"
        kill -CONT "$PROGRAM_PID"
    fi
    end_program "$name" 60
    mark1=$("$TSC_MARK")
    wait "$stamper"
    cut -d ' ' -f 2- "$TEST_TMP/stamped" >"$TEST_TMP/errors"
    echo "$name: status $STATUS: $(cat "$TEST_TMP/output") $(cat "$TEST_TMP/errors")"
    [[ $STATUS -eq 0 ]] || fail "$name: exit status $STATUS, expected 0"
    expect_report_line "$TEST_TMP/output" "$name"
    [[ -z $(without_late_word "$TEST_TMP/errors") ]] \
        || fail "$name: more on standard error than the word: $(cat "$TEST_TMP/errors")"
    SHOWN=""
    [[ $(head -n 1 "$TEST_TMP/output") =~ $REPORT_LINE ]] && SHOWN=${BASH_REMATCH[2]}
    # The counter's rate over the run: cycles per microsecond are MHz.
    TRUE_MHZ=$(awk -v a="$mark0" -v b="$mark1" 'BEGIN {
        split(a, x, " "); split(b, y, " "); printf "%.3f", (y[1] - x[1]) * 1000 / (y[2] - x[2]) }')
    ERROR=$(awk -v s="$SHOWN" -v t="$TRUE_MHZ" 'BEGIN { printf "%.3f", s - t }')
    WORD_LATE_MS="" BOUND=""
    local stamped_word
    stamped_word=$(grep -E "^[0-9]+ ${LATE_WORD#^}" "$TEST_TMP/stamped")
    if [[ -n $stamped_word ]]; then
        [[ ${stamped_word#* } =~ $LATE_WORD ]]
        WORD_LATE_MS=${BASH_REMATCH[1]} BOUND=${BASH_REMATCH[3]}
        # Never inside the measurement: not before its five sleeps and their lateness are over.
        # (A stop is not all lateness: the part of it within a sleep's own length is not.)
        local came_ms=$((${stamped_word%% *} - START_MS))
        ((came_ms >= MEASUREMENT_MS + ${WORD_LATE_MS%.*})) \
            || fail "$name: the word came $came_ms ms after the start, inside the measurement"
        # The bound covers the error shown.
        awk -v e="$ERROR" -v b="$BOUND" 'BEGIN { exit !(e <= b) }' \
            || fail "$name: shows $SHOWN MHz against $TRUE_MHZ, $ERROR high, but says up to $BOUND"
    else
        # Quiet: the true rate, rounded (within what the clocks' own rates may differ by).
        awk -v e="$ERROR" 'BEGIN { exit !(e <= 0.55 && e >= -0.55) }' \
            || fail "$name: shows $SHOWN MHz against $TRUE_MHZ and says nothing"
    fi
    echo "$name: true rate $TRUE_MHZ MHz, error $ERROR; word: ${BOUND:-none}"
}

#        name                           stop (ms)  the word's reason, where it must come
CASES=("stopped for 0.6 s"              600        "."
       "stopped for 3 s"                3000       "the process was stopped or starved")
for ((i = 0; i < ${#CASES[@]}; i += 3)); do
    name=${CASES[i]} stop_ms=${CASES[i + 1]} reason=${CASES[i + 2]}
    run_case "$name" "$stop_ms"
    [[ -n $BOUND ]] || fail "$name: no word on standard error"
    grep -q -- "$reason" "$TEST_TMP/errors" || fail "$name: the word does not say '$reason'"
    # The sleep it was stopped in ended at least the stop late, less the 0.5 s it had left.
    awk -v l="$WORD_LATE_MS" -v s="$stop_ms" 'BEGIN { exit !(l >= s - 500) }' \
        || fail "$name: says $WORD_LATE_MS ms late, for a $stop_ms ms stop"
    awk -v e="$ERROR" -v b="$BOUND" -v m="$STOPPED_LOOSENESS_MHZ" \
        -v p="$STOPPED_LOOSENESS_PERCENT" 'BEGIN { exit !(b <= e + m + b * p / 100) }' \
        || fail "$name: says up to $BOUND MHz high, for an error of $ERROR"
done

# workers_running PID COUNT: whether stress-ng (PID) has its COUNT workers started.
workers_running() {
    (($(pgrep -c -P "$1") >= $2))
}

run_case "idle" 0
command -v stress-ng >/dev/null || skip "stress-ng is not installed"
# Three busy workers a processor, at the program's nice value, then above it, as a service or
# a virtual machine at nice -10 may be.
WORKERS=$((3 * $(nproc)))
for nice in 0 -10; do
    nice -n "$nice" stress-ng --cpu "$WORKERS" --timeout 300 </dev/null >/dev/null 2>&1 &
    load=$!
    BACKGROUND_PIDS+=("$load")
    wait_for workers_running "$load" "$WORKERS" || fail "stress-ng did not start its workers"
    for run in $(seq "$BUSY_RUNS"); do
        run_case "beside nice -n $nice stress-ng --cpu $WORKERS, run $run" 0
    done
    kill "$load" 2>/dev/null  # it may have ended by itself on a slow machine
    wait "$load" 2>/dev/null
done
echo "every run exact and quiet, or saying how high it may read, and covering its error"
