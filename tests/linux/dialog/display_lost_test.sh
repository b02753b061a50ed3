#!/usr/bin/env bash
# When the display goes away before the dialog is dismissed, nobody pressed OK: the program ends
# as it does without a display. GDK ends the box's process (with status 1, the status of OK);
# the program, which never heard the box dismissed, prints the report on standard output as one
# line, says why on standard error, and ends with 0; where standard output refuses the line,
# standard error says so and the status is 255. Never 1.
# Lost under the open dialog: the X server (Xvfb) or the Wayland compositor (weston) ended, by
# SIGTERM or SIGKILL; or the Wayland connection hung up just as the program answers the
# compositor, or no longer read until the program's answers fill it, by a proxy in front of
# weston. Lost while GTK is still starting: the X connection dropped, by a proxy in
# front of Xvfb, after the client has sent so many bytes; here GTK sends about 3 KB while it
# opens the display, of which Xlib's XOpenDisplay the first few dozen.
# Usage: display_lost_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
program=$1
output="$TEST_TMP/output" errors="$TEST_TMP/errors"
proxy="$(dirname "$0")/x_cut_proxy.py"
unset GDK_BACKEND

# Nothing jumps out of GDK or Xlib, which would leave them mid-call: neither the program nor its
# dialog module uses setjmp or longjmp.
jumps=$(nm -D --undefined-only "$program" "$(dirname "$program")/cpureport-dialog.so" \
        | grep -Eo '[_a-z]*(setjmp|longjmp)[_a-z]*' | sort -u | paste -sd' ')
[[ -z $jumps ]] || fail "the program or its dialog module uses $jumps"
# GTK's accessibility bridge asks this bus, not the desktop's, nor one it would start itself.
start_session_bus

# under_dialog x11|wayland SIGNAL STDOUT: runs the program with its standard output there, and
# ends its display server with SIGNAL once the dialog is drawn. Sets status.
under_dialog() {
    local backend=$1 signal=$2 server
    if [[ $backend == x11 ]]; then
        start_xvfb
        server=$XVFB_PID
    else
        start_weston
        server=$WESTON_PID
    fi
    show_box_in_tries "$backend, SIG$signal" "$3" "$errors" env GDK_BACKEND="$backend" "$program"
    kill -s "$signal" "$server"
    wait "$server" 2>/dev/null
    finish "$backend, SIG$signal"
}

# while_starting CUT STDOUT: runs the program on an X display whose connection drops once the
# program has sent CUT bytes. Sets status.
while_starting() {
    start_xvfb
    local number_file="$TEST_TMP/cut-display"
    rm -f "$number_file"
    /usr/bin/python3 "$proxy" "${DISPLAY#:}" "$1" 3 3>"$number_file" </dev/null >/dev/null 2>&1 &
    BACKGROUND_PIDS+=($!)
    wait_for test -s "$number_file" || fail "the proxy did not start"
    start_program "$2" "$errors" env DISPLAY="127.0.0.1:$(cat "$number_file")" GDK_BACKEND=x11 \
        "$program"
    finish "X connection cut after $1 bytes"
    kill "$XVFB_PID"
}

# as_it_answers STDOUT [MODE]: runs the program on a Wayland connection that a proxy in front of
# weston loses once the window is titled (see wayland_cut_proxy.py). hang-up: weston's side
# hangs up just after sending the window's configure, so that the program finds it gone as it
# answers (GDK's dispatch path, where a compositor ended by a signal takes the read path).
# full: the proxy stops reading and pings the program until its answers cannot be flushed
# (GDK's flush path). Sets status.
as_it_answers() {
    start_weston
    local socket="$XDG_RUNTIME_DIR/cut" mode=${2:-hang-up} said="$TEST_TMP/wayland-proxy.log"
    : >"$said"  # emptied here: the proxy of a case before said its word in it
    /usr/bin/python3 "$(dirname "$0")/wayland_cut_proxy.py" "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" \
        "$socket" "CPU info" "$mode" </dev/null >>"$said" 2>&1 &
    BACKGROUND_PIDS+=($!)
    wait_for listening "$said" || fail "the Wayland proxy did not start: $(cat "$said")"
    start_program "$1" "$errors" env WAYLAND_DISPLAY=cut "$program"
    finish "Wayland connection lost as the program answers ($mode)"
    kill "$WESTON_PID"
}

# finish WHAT: waits for the program; sets status.
finish() {
    end_program "$1"
    status=$STATUS
}

# expect_report CASE: the line on standard output, status 0, on standard error why, once.
expect_report() {
    echo "$1: status $status, output: $(cat "$output")," \
         "standard error: $(grep '^cpureport:' "$errors")"
    [[ $status -eq 0 ]] || fail "$1: exit status $status, expected 0 (no OK was pressed)"
    expect_report_line "$output" "$1"
    expect_no_box_note "$errors" "$1"
    grep -q '^cpureport: printing the line, as ' "$errors" \
        || fail "$1: standard error does not say why the line was printed"
}

# expect_refused CASE: status 255 and the reason on standard error.
expect_refused() {
    echo "$1, standard output full: status $status," \
         "standard error: $(grep -v '^$' "$errors" | tail -n 1)"
    [[ $status -eq 255 ]] || fail "$1: exit status $status, expected 255 (report lost)"
    grep -q "could not write the report" "$errors" \
        || fail "$1: standard error does not say what failed"
}

for case in "x11 TERM" "x11 KILL" "wayland TERM" "wayland KILL"; do
    read -r backend signal <<<"$case"
    under_dialog "$backend" "$signal" "$output"
    expect_report "$backend server ended by SIG$signal under the dialog"
    under_dialog "$backend" "$signal" /dev/full
    expect_refused "$backend server ended by SIG$signal under the dialog"
done

as_it_answers "$output"
expect_report "Wayland connection cut as the program answers its configure"
as_it_answers /dev/full
expect_refused "Wayland connection cut as the program answers its configure"
as_it_answers "$output" full
expect_report "Wayland connection stops reading what the program answers"

# The connection setup alone, inside XOpenDisplay, a few requests on, and well into GDK's start.
for cut in 12 48 500 1500 3000; do
    while_starting "$cut" "$output"
    expect_report "X connection cut after $cut bytes, while GTK starts"
done
while_starting 1500 /dev/full
expect_refused "X connection cut after 1500 bytes, while GTK starts"
