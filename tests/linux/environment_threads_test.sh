#!/usr/bin/env bash
# The program changes its environment (GDK's GL switch, the accessibility bridge's bus) only
# while it has one thread: a change once GLib's threads run races with their getenv. Every
# change is logged by a preloaded library (setenv_watch) with the thread count at that moment.
# Each run is started as a desktop launcher starts it, with a startup notification id, which
# GDK takes out of the environment.
# As root on a session bus with an accessibility bus, where the bridge is pointed at it; and as
# the user nobody, who asks RealtimeKit first.
# Usage: environment_threads_test.sh PROGRAM SETENV_WATCH
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
source "$(dirname "$0")/show_dialog.sh"
program=$1 watch=$2
log="$TEST_TMP/setenv.log" errors="$TEST_TMP/errors"
require_atspi
program_for_nobody "$program"
install -m 644 "$watch" "$TEST_TMP/for-nobody/setenv_watch.so"
start_xvfb
export GDK_BACKEND=x11

# show_box CASE COMMAND_PREFIX...: shows the box with every change logged, and dismisses it.
show_box() {
    local case=$1
    shift
    rm -f "$log"
    touch "$log" && chmod 666 "$log"
    start_program /dev/null "$errors" env LD_PRELOAD="$TEST_TMP/for-nobody/setenv_watch.so" \
        SETENV_WATCH_LOG="$log" DESKTOP_STARTUP_ID="cpureport-test_TIME0" "$@"
    find_x11_box 40
    press_on_box Return
    end_program "$case"
    echo "$case: status $STATUS; changes (call, name, threads): $(paste -sd, "$log")"
    [[ $STATUS -eq 1 ]] || fail "$case: exit status $STATUS, expected 1"
    grep -q '^setenv GDK_GL ' "$log" || fail "$case: the watch saw no change of GDK_GL"
    local late
    late=$(awk '$3 != 1' "$log")
    [[ -z $late ]] || fail "$case: changed the environment with other threads running: $late"
}

show_box "root" "$program"
grep -q '^setenv AT_SPI_BUS_ADDRESS ' "$log" || fail "root: the bridge was not pointed at its bus"

show_box "nobody" "${AS_NOBODY[@]}" "$NOBODY_PROGRAM"
