#!/usr/bin/env bash
# Under a very low open-file limit (prlimit --nofile, 4 to 10) the program must still end well,
# as the user nobody (so RealtimeKit is asked, over sd-bus): with --print the line printed and
# status 0, nothing on standard error; with a display, where GLib aborts for want of a main
# loop's wakeup descriptor in the box's process, or no pipe to it can be made, the line printed
# (status 0, and why on standard error) or the box shown (dismissed: status 1).
# Usage: descriptor_limit_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
program_for_nobody "$1"
output="$TEST_TMP/output" errors="$TEST_TMP/errors"
start_xvfb
export GDK_BACKEND=x11
# The command prefix that closes every descriptor but the standard three: what the test runner
# leaves open is not the program's, and under a limit of 4 it would leave it none.
ONLY_STANDARD_DESCRIPTORS=(bash -c 'for fd in /proc/self/fd/*; do
    fd=${fd##*/}; if ((fd > 2)); then { exec {fd}>&-; } 2>/dev/null; fi; done; exec "$@"' bash)

# run_with_limit LIMIT ARGUMENT...: the program as nobody under that limit, until it ends or
# shows its box, which is then dismissed; sets STATUS.
run_with_limit() {
    local limit=$1 case="--nofile=$1 ${*:2}"
    shift
    start_program "$output" "$errors" "${AS_NOBODY[@]}" "${ONLY_STANDARD_DESCRIPTORS[@]}" \
        prlimit --nofile="$limit" --rtprio=0 "$NOBODY_PROGRAM" "$@"
    dismiss_box_if_shown
    end_program "$case"
    echo "$case: status $STATUS, ${WINDOW:+box shown}${WINDOW:-printed: $(cat "$output")}"
    if [[ -n $WINDOW ]]; then
        expect_dismissed "$case" "$STATUS"
    else
        [[ $STATUS -eq 0 ]] || fail "$case: exit status $STATUS, expected 0: $(cat "$errors")"
        expect_report_line "$output" "$case"
    fi
    if [[ ${1:-} == --print ]]; then
        expect_quiet "$errors" "$case"
    else
        expect_no_box_note "$errors" "$case"
    fi
}

for limit in $(seq 4 10); do
    run_with_limit "$limit" --print
    run_with_limit "$limit"
done
