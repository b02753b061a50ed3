#!/usr/bin/env bash
# Buses that take a connection and then stop answering, at each step of the way to the
# accessibility bus, must not keep the box from appearing: GTK's accessibility bridge would wait
# on any of them for good, or for D-Bus's 25 s. The box's process's own search is bounded at 1 s
# for the whole of it, connecting, Hello and the call included, and ends before the measurement
# does: the box then appears without the bridge within the program's bound, and still ends with
# 1 once dismissed, writing nothing. On a loaded machine the program may give up on a box that
# comes late, printing the line, and the run is taken again; a search that held the box for good
# fails every run. The search keeps its bound at every step by itself: on X11, under strace, the
# process that searched ends on its own, never killed at its parent's backstop half a second
# later. Each case has a real dbus-daemon of its own: stopped, or a
# proxy in front of it stops passing what the case says, or a service on it never answers.
# An accessibility bus that answers the program's search and not the bridge's own connection
# after it holds GTK's start for good: then the program gives up on the box within its bound
# and prints the line.
# Usage: wedged_bus_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
source "$(dirname "$0")/../lib/stalled_bus.sh"
program=$1
errors="$TEST_TMP/errors" output="$TEST_TMP/output"
require_atspi
STOPPED=()  # daemons stopped by a case: let go on again before they are ended
trap 'for pid in "${STOPPED[@]}"; do kill -CONT "$pid" 2>/dev/null; done; end_test' EXIT

# stopped_accessibility_bus: a session bus whose launcher has started the accessibility bus,
# which is then stopped; sets SESSION (the session bus's address).
stopped_accessibility_bus() {
    start_bus a11y-session
    SESSION=$BUS_ADDRESS
    local a11y_bus
    DBUS_SESSION_BUS_ADDRESS=$SESSION timeout 20 gdbus call --session --dest org.a11y.Bus \
        --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress >/dev/null \
        || fail "the accessibility bus launcher did not answer"
    # The launcher has left the session bus's process tree; its bus is known by its socket.
    a11y_bus=$(pgrep -f -- "--address=unix:path=$TEST_TMP/a11y-session.runtime/at-spi/bus")
    [[ -n $a11y_bus ]] || fail "no accessibility bus started"
    BACKGROUND_PIDS+=("$(ps -o ppid= -p "$a11y_bus")" "$a11y_bus")
    kill -STOP "$a11y_bus"
    STOPPED+=("$a11y_bus")
}

# Every connect() of the program's processes, the threads and processes they start, and each
# process's own end (exit_group), where strace may trace: only those calls stop them, so the
# timing hardly changes. A process killed makes no exit_group.
trace="$TEST_TMP/trace"
TRACE=()
strace -f --seccomp-bpf -qq -o /dev/null true 2>/dev/null \
    && TRACE=(strace -f --seccomp-bpf -e trace=connect,clone,clone3,exit_group -e signal=none
              -o "$trace")

# searches_killed CASE: each process that connected to a bus of the test's and did not end on
# its own, one a line (none: every one ended itself); the box's process kills a search that
# overran its bound, past a grace.
searches_killed() {
    ((${#TRACE[@]} > 0)) || return 0
    local killed
    killed=$(awk -v bus="\"$TEST_TMP/" '
        function process(thread) { return thread in group ? group[thread] : thread }
        / clone3?\(/ { sharing[$1] = /CLONE_THREAD/ }
        /(clone3?\(|<\.\.\. clone3? resumed>).*= [0-9]+$/ {
            group[$NF] = sharing[$1] ? process($1) : $NF
        }
        / connect\(/ && index($0, bus) { searched[process($1)] = 1 }
        / exit_group\(/ { ended[process($1)] = 1 }
        END {
            for (p in searched) if (!(p in ended)) print p
            if (length(searched) == 0) print "none"
        }' "$trace")
    [[ $killed != none ]] || fail "$1: the trace shows no connect() to the case's bus"
    echo "$killed"
}

# show_box CASE BACKEND ENV...: runs the program with that environment added until its box
# shows; dismisses it (X11: Return, status 1) or ends the compositor under it (Wayland, which
# has no keyboard here: the line and status 0). On X11 it runs traced, and each search of the
# case's buses must end on its own: a run in which one was killed past its bound is taken again
# (a search starved for the grace on a loaded machine), and a search with no bound of its own is
# killed in every run.
show_box() {
    local case=$1 backend=$2 try killed
    shift 2
    if [[ $backend == wayland ]]; then
        start_weston
        show_box_in_tries "$case ($backend)" "$output" "$errors" env "$@" "$program"
        echo "$case ($backend): box after $ELAPSED_MS ms"
        kill "$WESTON_PID"
        end_program "$case, compositor ended"
        [[ $STATUS -eq 0 ]] || fail "$case: exit status $STATUS, expected 0"
        expect_report_line "$output" "$case"
        expect_no_box_note "$errors" "$case"
        return
    fi
    for try in $(seq "$BOX_TRIES"); do
        show_box_in_tries "$case ($backend)" "$output" "$errors" \
            env GDK_BACKEND=x11 "$@" "${TRACE[@]}" "$program"
        echo "$case ($backend): box after $ELAPSED_MS ms"
        press_on_box Return
        end_program "$case, Return"
        expect_dismissed "$case" "$STATUS"
        expect_quiet "$errors" "$case"
        killed=$(searches_killed "$case") || exit 1
        [[ -n $killed ]] || return 0
        echo "$case: run $try of $BOX_TRIES: the accessibility bus search (process" \
             "$(xargs <<<"$killed")) was killed past its bound; taken again"
    done
    fail "$case: in $BOX_TRIES runs the accessibility bus search overran its bound and was killed"
}

# box_or_line CASE ENV...: runs the program on X11 with that environment added; it must end
# within the program's bound (the measurement, its bound on the box, and a margin for a loaded
# machine): with the box (dismissed: 1) or the line (0).
box_or_line() {
    local case=$1
    shift
    start_program "$output" "$errors" env GDK_BACKEND=x11 "$@" "$program"
    dismiss_box_if_shown
    end_in_bound "$case"
    local elapsed=$(($(now_ms) - START_MS))
    echo "$case: ${WINDOW:+box, then }status $STATUS after $elapsed ms"
    if [[ -n $WINDOW ]]; then
        expect_dismissed "$case" "$STATUS"
    else
        [[ $STATUS -eq 0 ]] || fail "$case: exit status $STATUS, expected 0 (the line)"
        expect_report_line "$output" "$case"
        expect_no_box_note "$errors" "$case"
    fi
}

start_xvfb
start_bus working
WORKING=$BUS_ADDRESS

# A session bus that takes connections and never answers at all: its daemon stopped.
start_bus session-stopped
kill -STOP "${BACKGROUND_PIDS[-1]}"
STOPPED+=("${BACKGROUND_PIDS[-1]}")
show_box "session bus stopped" x11 DBUS_SESSION_BUS_ADDRESS="$BUS_ADDRESS"
# The accessibility bus, as the session bus's launcher started it, stopped.
stopped_accessibility_bus
show_box "accessibility bus stopped" x11 DBUS_SESSION_BUS_ADDRESS="$SESSION"
# A user's own AT_SPI_BUS_ADDRESS naming a socket that accepts and never answers.
silent_socket unix "$TEST_TMP/silent.socket"
show_box "AT_SPI_BUS_ADDRESS never answers" x11 AT_SPI_BUS_ADDRESS="$SILENT_ADDRESS"
# A session bus that authenticates and never answers Hello.
stall no-hello after-auth "${WORKING#unix:path=}"
show_box "session bus never answers Hello" x11 DBUS_SESSION_BUS_ADDRESS="$STALL_ADDRESS"
# A session bus that answers Hello, and starts for the accessibility bus a program that never
# takes its name: D-Bus would wait 25 s for it.
mkdir "$TEST_TMP/services"
printf '[D-BUS Service]\nName=org.a11y.Bus\nExec=%s\n' \
    '/bin/sh -c "while kill -0 $PPID; do sleep 0.2; done"' \
    >"$TEST_TMP/services/org.a11y.Bus.service"
start_bus never-started "$TEST_TMP/services"
show_box "accessibility bus never started" x11 DBUS_SESSION_BUS_ADDRESS="$BUS_ADDRESS"
# Settings the bridge does not read as set, beside a session bus that never answers: the
# bridge still starts, so the program's search must run.
silent_socket unix "$TEST_TMP/session-silent.socket"
for setting in NO_AT_BRIDGE=0 NO_AT_BRIDGE= AT_SPI_BUS_ADDRESS=; do
    show_box "$setting" x11 DBUS_SESSION_BUS_ADDRESS="$SILENT_ADDRESS" "$setting"
done

# A session bus whose accessibility bus answers GetAddress never: a service owns its name and
# keeps every call.
start_bus lookup-stalls
/usr/bin/python3 "$(dirname "$0")/silent_a11y_service.py" "$BUS_ADDRESS" >"$TEST_TMP/service" &
BACKGROUND_PIDS+=($!)
wait_for grep -q ready "$TEST_TMP/service" || fail "the silent accessibility service did not start"
show_box "GetAddress never answered" x11 DBUS_SESSION_BUS_ADDRESS="$BUS_ADDRESS"
# An accessibility bus that answers the program's search, then nothing more: GTK's bridge
# would wait on it for good.
stall first-only first-only "${WORKING#unix:path=}"
box_or_line "accessibility bus answers only its first connection" \
    AT_SPI_BUS_ADDRESS="$STALL_ADDRESS"

# Last, as the compositor takes the place of the X server for good.
show_box "accessibility bus stopped" wayland DBUS_SESSION_BUS_ADDRESS="$SESSION"
((${#TRACE[@]} > 0)) || skip "strace cannot trace a program here: whether the search kept its" \
    "bound at each step was not checked"
