#!/usr/bin/env bash
# The graphical stack is loaded only to show a box. Printing the line (--print, even beside a
# display, or no display named), --help and --version map no GTK, GLib, X11 or Wayland library
# and not the dialog module. With a display named, the box's own process loads the module and
# GTK while the program measures, so that the box follows the measurement at once, loading the
# module through the descriptor it checked; the measuring process itself loads neither, ever.
# Usage: toolkit_loading_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
program=$1
GRAPHICAL='cpureport-dialog\.so|libgtk-3|libgdk-3|libglib-2|libgio-2|libgobject-2|libX11|libwayland'

# check_nothing_graphical LABEL COMMAND...: runs COMMAND, the program in it, with the dynamic
# loader writing every object it loads, dlopen's included, to a log.
check_nothing_graphical() {
    local label=$1 log="$TEST_TMP/loaded" status loaded
    shift
    rm -f "$log".*
    LD_DEBUG=files LD_DEBUG_OUTPUT="$log" "$@" >/dev/null 2>"$TEST_TMP/errors"
    status=$?
    loaded=$(grep -ho 'file=[^ ]*' "$log".* | sort -u | sed 's/^file=//' | xargs)
    echo "$label: status $status; loaded: $loaded"
    ((status == 0)) || fail "$label: exit status $status: $(cat "$TEST_TMP/errors")"
    [[ -n $loaded ]] || fail "$label: the loader's log is empty"
    ! grep -Eq "$GRAPHICAL" <<<"$loaded" || fail "$label: loaded a graphical library"
}

start_xvfb
check_nothing_graphical "--print, an X display named" "$program" --print
check_nothing_graphical "--help, an X display named" "$program" --help
check_nothing_graphical "--version, an X display named" "$program" --version
check_nothing_graphical "no display" without_display "$program"

# With the display: the processes apart (strace -f writes each line after its process id).
skip_unless_strace_works
trace="$TEST_TMP/trace"
start_program "$TEST_TMP/output" "$TEST_TMP/errors" \
    strace -f -qq -e trace=openat,clock_nanosleep,nanosleep -o "$trace" "$program"
# Under strace, with every core busy, the box's process can take longer than the program's bound
# on the box; the program then prints the line, saying so. What this case checks is which process
# loads what, which the trace shows either way.
dismiss_box_if_shown 30000
end_program "with a display"
if [[ -z $WINDOW ]]; then
    [[ $STATUS -eq 0 ]] && grep -q "$LATE_BOX_WHY" "$TEST_TMP/errors" \
        || fail "with a display: no box, status $STATUS: $(cat "$TEST_TMP/errors")"
    echo "with a display: the box came too late under strace; the line was printed"
else
    expect_dismissed "with a display" "$STATUS"
fi
measuring=$(head -n 1 "$trace" | cut -d ' ' -f 1)
# line_of PATTERN [PROCESS_TEST]: the first trace line matching PATTERN, of the measuring
# process ("==") or of another ("!=").
line_of() {
    awk -v pattern="$1" -v main="$measuring" -v which="$2" \
        '((which == "==") == ($1 == main)) && $0 ~ pattern {print NR; exit}' "$trace"
}
last_sleep=$(awk -v main="$measuring" '$1 == main && /nanosleep\(/ {n = NR} END {print n}' "$trace")
module=$(line_of 'openat\(.*cpureport-dialog\.so"' "!=")
gtk=$(line_of 'openat\(.*libgtk-3\.so\.0"' "!=")
echo "with a display: trace lines: box's process opened the module at $module, GTK at $gtk;" \
     "the measurement's last sleep $last_sleep"
[[ -n $module && -n $gtk && -n $last_sleep ]] \
    || fail "with a display: the trace lacks the box's module, GTK or the measurement's sleeps"
((module < last_sleep && gtk < last_sleep)) \
    || fail "with a display: the toolkit was loaded only after the measurement"
# The module is opened by its name once, checked, and loaded through that descriptor
# (/proc/self/fd/N), never by its path again, which could meanwhile lead to another file.
box_side=$(awk -v main="$measuring" '$1 != main' "$trace")
by_name=$(grep -E 'openat\(.*cpureport-dialog\.so"' <<<"$box_side")
[[ $(grep -c . <<<"$by_name") -eq 1 ]] \
    || fail "with a display: the module was opened by name more than once: $by_name"
checked=$(sed -n 's/.* = \([0-9][0-9]*\)$/\1/p' <<<"$by_name")
[[ -n $checked ]] || fail "with a display: the module's checked open failed: $by_name"
grep -Eq "openat\(AT_FDCWD, \"/proc/self/fd/$checked\"" <<<"$box_side" \
    || fail "with a display: the module was not loaded through its checked descriptor $checked"
graphical=$(awk -v main="$measuring" '$1 == main' "$trace" | grep -E "openat\(.*($GRAPHICAL)")
[[ -z $graphical ]] || fail "with a display: the measuring process loaded: $graphical"
