#!/usr/bin/env bash
# A screen reader reads the dialog through AT-SPI, on Wayland (weston, no X server at all) or on
# X11 (Xvfb): a window of role alert named "CPU info", exactly one button, "OK", and a label
# holding exactly the report line, the very line the program prints where it cannot show it.
# Pressing the button through AT-SPI ends the program with 1 (OK), writing nothing. Where the
# measurement was stopped, the box says under the line what standard error says, how high the
# figure may read; on a quiet run, at the priority the program takes, it says nothing more.
# Each run has its own session bus, on which the accessibility bus and registry start.
# Usage: atspi_dialog_test.sh wayland|x11 PROGRAM
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
backend=$1 program=$2
reader="$(dirname "$0")/atspi_dialog.py"
output="$TEST_TMP/output" errors="$TEST_TMP/errors" seen="$TEST_TMP/seen"
require_atspi
unset GDK_BACKEND

# The line the program prints without a display: its vendor is what the label must name.
without_display "$program" >"$output" 2>/dev/null
terminal_line=$(head -n 1 "$output")
[[ $terminal_line =~ $REPORT_LINE ]] || fail "no report line without a display"
vendor=${terminal_line:0:12}

start_display() {
    if [[ $backend == wayland ]]; then
        start_weston
    else
        start_xvfb
        export GDK_BACKEND=x11
    fi
}

# end_display: ends the display server under the open dialog.
end_display() {
    if [[ $backend == wayland ]]; then
        kill "$WESTON_PID"
        wait "$WESTON_PID" 2>/dev/null
    else
        kill "$XVFB_PID"
        wait "$XVFB_PID" 2>/dev/null
    fi
}

# The reader's status where the program ended before its window was seen.
READER_SAW_END=3

# The figure's word, on standard error and under the line in the box: the bound, in MHz.
HIGH_WORD='may read up to ([0-9]+) MHz high'
# How long a stopped run's measurement is held: enough to move the figure by far more than 1 MHz.
STOP_SECONDS=0.6

# stop_measurement: holds the program STOP_SECONDS in its measurement's sleeps (SIGSTOP).
stop_measurement() {
    wait_for measuring "$PROGRAM_PID" || fail "the program was never seen in its measurement"
    kill -STOP "$PROGRAM_PID"
    sleep "$STOP_SECONDS"
    kill -CONT "$PROGRAM_PID"
}

# read_dialog [--click]: starts the program, reads its dialog through AT-SPI into $seen, and
# clicks its button if asked; with STOPPED=1, stops its measurement first. A run in which the
# program gave up on a box that came late (a loaded machine), printing the line and saying so,
# is taken again, up to BOX_TRIES in all.
read_dialog() {
    local try read
    for try in $(seq "$BOX_TRIES"); do
        start_program "$output" "$errors" "$program"
        ((${STOPPED:-0} == 0)) || stop_measurement
        /usr/bin/python3 "$reader" "$PROGRAM_PID" 30 "$@" >"$seen"
        read=$?
        ((read == READER_SAW_END)) || break
        end_program "no window read"
        ((STATUS == 0)) && grep -q "$LATE_BOX_WHY" "$errors" \
            || fail "the program ended with no window read: status $STATUS: $(cat "$errors")"
        echo "run $try of $BOX_TRIES: the box came later than the program waits for it; it" \
             "printed the line, saying so"
    done
    ((read == 0)) || fail "the dialog could not be read"
    echo "read through AT-SPI ($backend): $(cat "$seen")"
}

# field NAME: a field of what was read, as lines.
field() {
    /usr/bin/python3 -c 'import json, sys
value = json.load(open(sys.argv[1]))[sys.argv[2]]
print("\n".join(value) if isinstance(value, list) else value)' "$seen" "$1"
}

# finish: waits for the program to end; sets status.
finish() {
    end_program "$1"
    status=$STATUS
}

start_session_bus
start_accessibility_bus
start_display

# 1. Read, and pressed through AT-SPI.
read_dialog --click
[[ $(field role) == alert ]] || fail "the window's role is '$(field role)', expected alert"
[[ $(field name) == "CPU info" ]] || fail "the window is named '$(field name)'"
# The window's app id, in weston's log (on X11 the dialog test reads it off the box it shows).
[[ $backend == x11 ]] || expect_app_id "$backend"
[[ $(field buttons) == OK ]] || fail "buttons: '$(field buttons | paste -sd,)', expected one, OK"
reports=$(field labels | grep -E "$REPORT_LINE" | grep -c "^$vendor ")
[[ $reports -eq 1 ]] \
    || fail "$reports labels hold a report line; labels: '$(field labels | paste -sd '|')'"
notes=$(field labels | grep -E "$HIGH_WORD")
finish "clicked"
echo "clicked: status $status"
expect_dismissed "clicked" "$status"
[[ ! -s $output ]] || fail "wrote to standard output: $(cat "$output")"
expect_quiet "$errors" "clicked"
[[ -z $notes ]] || fail "a quiet run's box says the figure may read high: '$notes'"

# 1b. The measurement stopped: the box carries standard error's word, its bound the same, in a
# label of its own under the report's.
STOPPED=1 read_dialog --click
notes=$(field labels | grep -E "$HIGH_WORD")
finish "stopped"
said=$(grep -E "^cpureport: .*$HIGH_WORD" "$errors")
echo "stopped: status $status; standard error: '$said'; the box: '$notes'"
expect_dismissed "stopped" "$status"
[[ $said =~ $HIGH_WORD ]] || fail "a run stopped ${STOP_SECONDS} s: standard error has no word"
bound=${BASH_REMATCH[1]}
[[ $(grep -c . <<<"$notes") -eq 1 && $notes =~ $HIGH_WORD && ${BASH_REMATCH[1]} == "$bound" ]] \
    || fail "the box does not say it may read up to $bound MHz high in one label: '$notes'"
field labels | grep -E "$REPORT_LINE" >/dev/null \
    || fail "no label holds the report line beside the word: '$(field labels | paste -sd '|')'"

# 2. Read, then the display ends: the line printed is the line the label held, to the byte.
read_dialog --no-click
end_display
finish "display ended"
printed=$(head -n 1 "$output")
echo "display ended: status $status, printed '$printed'"
[[ $status -eq 0 ]] || fail "exit status $status, expected 0"
[[ $printed =~ $REPORT_LINE && ${BASH_REMATCH[1]} == "$vendor" ]] || fail "printed no report line"
field labels | grep -Fx -- "$printed" >/dev/null \
    || fail "no label holds the printed line '$printed'; labels: '$(field labels | paste -sd '|')'"
