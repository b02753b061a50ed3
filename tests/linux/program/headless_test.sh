#!/usr/bin/env bash
# The report as one line on standard output, after the whole measurement, with exit status 0
# (what the box returns when it cannot be shown): without a display (also with "--" ending the
# options), and with --print even where a display is there, which the program must then not open.
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/stalled_bus.sh"
program=$1
output="$TEST_TMP/output" errors="$TEST_TMP/errors"

# check_line LABEL COMMAND...: runs COMMAND, the program in it, and checks what it printed.
check_line() {
    local label=$1 start elapsed status line
    shift
    start=$(now_ms)
    "$@" >"$output" 2>"$errors"
    status=$?
    elapsed=$(($(now_ms) - start))
    line=$(head -n 1 "$output")
    echo "$label: $line (status $status, ${elapsed} ms)"
    [[ $status -eq 0 ]] || fail "$label: exit status $status, expected 0"
    [[ $line =~ ^.{12}\ at\ [0-9]+\ MHz$ ]] || fail "$label: line has the wrong shape"
    # Byte for byte: that line and its newline, nothing before or after.
    cmp -s "$output" <(printf '%s\n' "$line") \
        || fail "$label: output is not exactly one line: $(od -c "$output")"
    ((elapsed >= 2500)) || fail "$label: took ${elapsed} ms, less than the 2.5 s of measuring"
    [[ -z $(without_late_word "$errors") ]] || fail "$label: wrote to standard error: $(cat "$errors")"
}

check_line "no display" without_display "$program"
# "--" ends the options, as in GNU programs: with nothing after it, as if it were not there.
check_line "no display, --" without_display "$program" --
check_line "no display, --print --" without_display "$program" --print --

# Without a display no bus is asked anything, though a session bus is at hand: the accessibility
# bus is sought only for a box that may be shown.
if strace -f -qq -o /dev/null true 2>/dev/null; then
    start_bus session
    check_line "no display, a session bus at hand" without_display env DBUS_SESSION_BUS_ADDRESS="$BUS_ADDRESS" \
        strace -f -qq -e trace=connect -o "$TEST_TMP/bus-trace" "$program"
    asked=$(grep -F "$TEST_TMP/session.socket" "$TEST_TMP/bus-trace")
    [[ -z $asked ]] || fail "the session bus was asked without a display: $asked"
fi

# --print beside a live X server and a listening Wayland socket, both named in the environment.
# Were either opened, the X server would show a box that nobody dismisses (and the run would end
# only at the time limit), and the trace would show a connect().
start_xvfb
runtime="$TEST_TMP/runtime"
mkdir -m 700 "$runtime"
/usr/bin/python3 -c 'import socket, sys, time
listener = socket.socket(socket.AF_UNIX)
listener.bind(sys.argv[1])
listener.listen()
time.sleep(600)' "$runtime/wayland-test" &
BACKGROUND_PIDS+=($!)
for _ in $(seq 100); do [[ -S $runtime/wayland-test ]] && break; sleep 0.05; done
[[ -S $runtime/wayland-test ]] || fail "the Wayland socket did not appear"
displays=(env XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-test)
run=(timeout 20 "$program" --print)
if strace -f -qq -o /dev/null true 2>/dev/null; then
    check_line "--print, displays at hand" "${displays[@]}" \
        strace -f -qq -e trace=connect -o "$TEST_TMP/trace" "${run[@]}"
    connects=$(grep 'connect(' "$TEST_TMP/trace")
    [[ -z $connects ]] || fail "--print connected to a socket: $connects"
else
    # The rest is checked all the same; without the trace the test is not shown as passed.
    check_line "--print, displays at hand (not traced)" "${displays[@]}" "${run[@]}"
    skip "strace cannot trace a program here: whether --print connects to a display was not checked"
fi
