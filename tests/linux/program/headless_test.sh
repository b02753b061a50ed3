#!/usr/bin/env bash
# The report as one line on standard output, after the whole measurement, with exit status 0
# (what the box returns when it cannot be shown): without a display (also with "--" ending the
# options), and with --print even where a display is there, which the program must then not open.
# Without a display nothing is said; where one is named that GTK cannot open, one line says so.
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/stalled_bus.sh"
program=$1
unset GDK_BACKEND  # the cases name their own
output="$TEST_TMP/output" errors="$TEST_TMP/errors"

# check_line LABEL COMMAND...: runs COMMAND, the program in it, and checks what it printed;
# standard error must be empty, or where EXPECTED_ERROR is set, one line that matches it.
EXPECTED_ERROR=""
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
    [[ $line =~ $REPORT_LINE ]] || fail "$label: line has the wrong shape"
    # Byte for byte: that line and its newline, nothing before or after.
    cmp -s "$output" <(printf '%s\n' "$line") \
        || fail "$label: output is not exactly one line: $(od -c "$output")"
    ((elapsed >= MEASUREMENT_MS)) \
        || fail "$label: took ${elapsed} ms, less than the $MEASUREMENT_MS ms of measuring"
    without_late_word "$errors" >"$errors.own"
    if [[ -z $EXPECTED_ERROR ]]; then
        [[ ! -s $errors.own ]] || fail "$label: wrote to standard error: $(cat "$errors")"
        return
    fi
    echo "$label: standard error: $(cat "$errors")"
    [[ $(wc -l <"$errors.own") -eq 1 ]] || fail "$label: not one line on standard error"
    grep -Eqx "$EXPECTED_ERROR" "$errors.own" \
        || fail "$label: standard error does not say '$EXPECTED_ERROR'"
}

check_line "no display" without_display "$program"
# "--" ends the options, as in GNU programs: with nothing after it, as if it were not there.
check_line "no display, --" without_display "$program" --
check_line "no display, --print --" without_display "$program" --print --

# Without a display no bus is asked anything, though a session bus is at hand: the accessibility
# bus is sought only for a box that may be shown.
if strace -f -qq -o /dev/null true 2>/dev/null; then
    start_bus session
    check_line "no display, a session bus at hand" \
        without_display env DBUS_SESSION_BUS_ADDRESS="$BUS_ADDRESS" \
        strace -f -qq -e trace=connect -o "$TEST_TMP/bus-trace" "$program"
    asked=$(grep -F "$TEST_TMP/session.socket" "$TEST_TMP/bus-trace")
    [[ -z $asked ]] || fail "the session bus was asked without a display: $asked"
fi

start_xvfb
# A display named that GTK cannot open: one line says so, naming it, and the line is printed.
# The live X server is named beside a GDK_BACKEND that rules it out; the missing one is a number
# no X server here has taken.
missing=1000
while [[ -e /tmp/.X$missing-lock || -e /tmp/.X11-unix/X$missing ]]; do ((missing++)); done
touch "$TEST_TMP/regular-file"
mkfifo "$TEST_TMP/fifo"
long_name=$(head -c 100000 /dev/zero | tr '\0' x)
NOT_OPENED='cpureport: printing the line, as there is no box: GTK could not open the display: '
# label | the environment that names the display | what the line on standard error ends with
UNOPENED_DISPLAYS=(
    "no X server at that number|DISPLAY=:$missing|DISPLAY=:$missing"
    "X display a regular file|DISPLAY=$TEST_TMP/regular-file|DISPLAY=$TEST_TMP/regular-file"
    "X display a FIFO|DISPLAY=$TEST_TMP/fifo|DISPLAY=$TEST_TMP/fifo"
    "X display of 100000 characters|DISPLAY=$long_name|DISPLAY=x{120}\\.\\.\\."
    "Wayland display a regular file|WAYLAND_DISPLAY=$TEST_TMP/regular-file|WAYLAND_DISPLAY=.*"
    "GDK_BACKEND no back end|GDK_BACKEND=nonsense DISPLAY=$DISPLAY|GDK_BACKEND=nonsense DISPLAY=.*"
    "GDK_BACKEND=broadway, no broadwayd|GDK_BACKEND=broadway DISPLAY=$DISPLAY|"\
"GDK_BACKEND=broadway .*"
)
for row in "${UNOPENED_DISPLAYS[@]}"; do
    IFS='|' read -r label named said <<<"$row"
    read -ra named <<<"$named"
    EXPECTED_ERROR="$NOT_OPENED$said"
    check_line "$label" "${NO_DISPLAY[@]}" "${named[@]}" timeout 20 "$program"
done
EXPECTED_ERROR=""

# --print beside a live X server and a listening Wayland socket, both named in the environment.
# Were either opened, the X server would show a box that nobody dismisses (and the run would end
# only at the time limit), and the trace would show a connect().
runtime="$TEST_TMP/runtime"
mkdir -m 700 "$runtime"
silent_socket unix "$runtime/wayland-test"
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

