#!/usr/bin/env bash
# The graphical stack is loaded only to show a box. Printing the line (--print, even beside a
# display, or no display named), --help and --version map no GTK, GLib, X11 or Wayland library
# and not the dialog module; with a display named, the module and GTK are loaded at the start,
# before the first timed sleep, so that the box follows the measurement at once.
# Usage: toolkit_loading_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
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

# With the display: in the order of the program's own calls, the module and GTK are opened
# before the first sleep of the measurement.
skip_unless_strace_works
trace="$TEST_TMP/trace"
strace -f -qq -e trace=openat,clock_nanosleep,nanosleep -o "$trace" "$program" \
    </dev/null >"$TEST_TMP/output" 2>"$TEST_TMP/errors" &
pid=$!
BACKGROUND_PIDS+=("$pid")
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^CPU info$' | head -n 1)
[[ -n $window ]] || fail "no box appeared: $(cat "$TEST_TMP/errors")"
xdotool windowfocus --sync "$window" key Return
timeout 20 tail --pid="$pid" -f /dev/null || fail "the program did not end"
first_line() { grep -n -m 1 -E "$1" "$trace" | cut -d : -f 1; }
module=$(first_line 'openat\(.*cpureport-dialog\.so"')
gtk=$(first_line 'openat\(.*libgtk-3\.so\.0"')
sleep_line=$(first_line 'nanosleep\(')
echo "with a display: trace lines: module opened $module, GTK $gtk, first sleep $sleep_line"
[[ -n $module && -n $gtk && -n $sleep_line ]] || fail "the trace lacks the module, GTK or a sleep"
((module < sleep_line && gtk < sleep_line)) || fail "the toolkit was loaded after the measurement began"
