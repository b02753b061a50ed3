#!/usr/bin/env bash
# The program changes its environment (GDK's GL switch, the accessibility bridge's bus) only
# while it has one thread, and before GTK starts on the display, after which GLib's threads may
# start at any moment: a change once they run races with their getenv. Every change, and every
# connection to a display, is logged by a preloaded library (setenv_watch) with the thread
# count and the process at that moment; every change must come before the first connection
# of its process.
# Each run is started as a desktop launcher starts it, with a startup notification id, which
# GDK takes out of the environment.
# As root on a session bus with an accessibility bus, where the bridge is pointed at it; and as
# the user nobody, who asks RealtimeKit first.
# Usage: environment_threads_test.sh PROGRAM SETENV_WATCH
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
program=$1 watch=$2
log="$TEST_TMP/setenv.log" errors="$TEST_TMP/errors"
require_atspi
program_for_nobody "$program"
install -m 644 "$watch" "$TEST_TMP/for-nobody/setenv_watch.so"
start_xvfb
start_accessibility_bus
export GDK_BACKEND=x11

# Each run's changes alone.
before_box_try() {
    rm -f "$log"
    touch "$log" && chmod 666 "$log"
}

# show_box CASE COMMAND_PREFIX...: shows the box with every change logged, and dismisses it.
show_box() {
    local case=$1
    shift
    show_box_in_tries "$case" /dev/null "$errors" \
        env LD_PRELOAD="$TEST_TMP/for-nobody/setenv_watch.so" \
        SETENV_WATCH_LOG="$log" DESKTOP_STARTUP_ID="cpureport-test_TIME0" "$@"
    press_on_box Return
    end_program "$case"
    echo "$case: status $STATUS; changes (call, name, threads, process): $(paste -sd, "$log")"
    expect_dismissed "$case" "$STATUS"
    grep -q '^setenv GDK_GL ' "$log" || fail "$case: the watch saw no change of GDK_GL"
    local late
    late=$(awk '$1 != "connect" && $3 != 1' "$log")
    [[ -z $late ]] || fail "$case: changed the environment with other threads running: $late"
    grep -q '^connect ' "$log" || fail "$case: the watch saw no connection to the display"
    late=$(awk '$1 == "connect" {connected[$4] = 1} $1 != "connect" && connected[$4]' "$log")
    [[ -z $late ]] || fail "$case: changed the environment once GTK was on the display: $late"
}

# The program's search for the accessibility bus has 1.5 s, and turns the bridge off past that,
# which a loaded machine can take: such a run is taken again. A search that never finds the bus
# fails every run.
for try in $(seq "$BOX_TRIES"); do
    show_box "root" "$program"
    grep -q '^setenv AT_SPI_BUS_ADDRESS ' "$log" && break
    grep -q '^setenv NO_AT_BRIDGE ' "$log" \
        || fail "root: the bridge was neither pointed at its bus nor turned off"
    ((try < BOX_TRIES)) || fail "root: the bridge was not pointed at its bus in $BOX_TRIES runs"
    echo "root: run $try of $BOX_TRIES: the search outlasted its bound; taken again"
done

show_box "nobody" "${AS_NOBODY[@]}" "$NOBODY_PROGRAM"
