#!/usr/bin/env bash
# The box is shown by a process of the program's own, and the program holds the line: it ends
# with 1 only once that process has said the box was dismissed. Wherever the box's process
# dies, is killed, ends on its own (with 1, the status of OK, here), cannot be made, does not
# show the box within the program's bound, or takes the box away without anyone dismissing it,
# the program prints the line, says why on standard error, and ends with 0; never a hang,
# never a false OK. Whenever the program is done with it, the box's process is ended with all
# it started, and with the program however the program ends. The box's process keeps none of
# the program's descriptors, writes nothing into the program's output, and never runs
# real-time, whatever scheduling the program was started with.
# Usage: box_process_test.sh GROUP PROGRAM HOSTILE_GTK_MODULE REFUSING_SYSCALLS LATE_CHILD_WAIT
# GROUP: failing (killed, ending itself, limits, displays and buses that never answer),
# hostile (a GTK module misbehaving in the box's process, system calls refused, descriptors
# and --verbose inherited), realtime (started under chrt or prlimit --rttime), or ending (the
# program killed under the box, a child of the box's that left its group, the reason said
# only with the line and true to it, a session bus named autolaunch:). Each row runs one case.
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
source "$(dirname "$0")/../lib/stalled_bus.sh"
group=$1 program=$2 hostile_module=$3 refusing=$4 late_child_wait=$5
output="$TEST_TMP/output" errors="$TEST_TMP/errors"
start_xvfb
export GDK_BACKEND=x11
SKIPPED_ROWS=()

# box_process: the program's child, once it has one; empty where it has none in 10 s.
box_process() {
    wait_for pgrep -P "$PROGRAM_PID" >/dev/null
    pgrep -P "$PROGRAM_PID" | head -n 1
}

# expect_line CASE WHY: the program ended with 0, the line printed, and standard error says
# WHY (a pattern) in the one line it writes.
expect_line() {
    echo "$1: status $STATUS, output: $(cat "$output")," \
         "standard error: $(grep '^cpureport:' "$errors")"
    [[ $STATUS -eq 0 ]] || fail "$1: exit status $STATUS, expected 0 (the line): $(cat "$errors")"
    expect_report_line "$output" "$1"
    expect_no_box_note "$errors" "$1"
    grep -Eq "^cpureport: printing the line, as .*$2" "$errors" \
        || fail "$1: standard error does not say '$2': $(cat "$errors")"
}

# gone PID: the process has ended (it may wait as a zombie for its parent to take its status).
gone() {
    local state
    state=$(ps -o stat= -p "$1")
    [[ -z $state || $state == Z* ]]
}

# expect_gone CASE WHAT PID: the process WHAT ends within 10 s.
expect_gone() {
    [[ -n $3 ]] || fail "$1: no process id for $2"
    wait_for gone "$3" || fail "$1: $2 ($3) is still there: $(ps -o pid=,stat=,args= -p "$3")"
}

# expect_no_box_window CASE: no window named "CPU info" is on screen within 10 s.
expect_no_box_window() {
    wait_for eval '[[ -z $(xdotool search --onlyvisible --name "^CPU info\$" 2>/dev/null) ]]' \
        || fail "$1: a window named 'CPU info' is still on screen"
}

# hostile ACTION: sets HOSTILE, the prefix that runs the program with the hostile GTK module
# in the box's process, doing ACTION; a child it starts is named in $TEST_TMP/module-child.
hostile() {
    rm -f "$TEST_TMP/module-child"
    HOSTILE=(env GTK_MODULES="$hostile_module" HOSTILE_GTK_MODULE="$1"
             HOSTILE_GTK_MODULE_CHILD="$TEST_TMP/module-child")
}

# module_child CASE: the hostile module's child, which the test ends however it ends.
module_child() {
    wait_for test -s "$TEST_TMP/module-child" || fail "$1: the GTK module started no child"
    MODULE_CHILD=$(cat "$TEST_TMP/module-child")
    BACKGROUND_PIDS+=("$MODULE_CHILD")
}

# refusing CALLS: the prefix that runs a command with those system calls refused (ENOSYS); a
# row that needs it is skipped where no seccomp filter can be set (refusing_syscalls' status 3),
# and fails where the helper fails otherwise.
REFUSING_NO_FILTER=3
refusing_prefix() {
    "$refusing" "$1" true && { REFUSING=("$refusing" "$1"); return 0; }
    local status=$?
    ((status == REFUSING_NO_FILTER)) || fail "refusing_syscalls $1 failed with status $status"
    return 1
}

# with_refused CASE CALLS: sets PREFIX, the prefix that runs the program with CALLS refused, or
# none where CALLS is empty; false, the row skipped, where no filter can be set.
with_refused() {
    PREFIX=()
    [[ -n $2 ]] || return 0
    refusing_prefix "$2" || { skip_row "$1" "no seccomp filter can be set here"; return 1; }
    PREFIX=("${REFUSING[@]}")
}

# The program started with SIGCHLD held back, as a launcher may leave it (exec keeps the mask).
SIGCHLD_HELD=(python3 -c 'import os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD})
os.execvp(sys.argv[1], sys.argv[1:])')

# ended_past_box CASE COMMAND...: runs the program through COMMAND to its end, within its
# bound, for a case that needs its box shown first: a run whose box came later than the program
# waits for it (a loaded machine) is taken again, up to BOX_TRIES runs, as show_box_in_tries
# does. Sets BOX_CHILD, the box's process of the last run.
ended_past_box() {
    local try
    for try in $(seq "$BOX_TRIES"); do
        start_program "$output" "$errors" "${@:2}"
        BOX_CHILD=$(box_process)
        end_in_bound "$1"
        grep -q "$LATE_BOX_WHY" "$errors" || return 0
        echo "$1: run $try of $BOX_TRIES: the box came later than the program waits for it"
    done
}

# skip_row CASE REASON: the row cannot run here; the test goes on, and is skipped at its end.
skip_row() {
    echo "SKIP: $1: $2"
    SKIPPED_ROWS+=("$1: $2")
}

# row CASE FUNCTION [ARGUMENT...]: runs one case, unless BOX_PROCESS_ROWS (a pattern, for
# running cases one at a time) leaves it out.
row() {
    [[ -z ${BOX_PROCESS_ROWS:-} || $1 =~ $BOX_PROCESS_ROWS ]] || return 0
    echo "--- $1"
    "$2" "$1" "${@:3}"
}

# --- failing: the box's process fails, or its display or bus never answers.

killed_before_box() {
    start_program "$output" "$errors" "$program"
    local child
    child=$(box_process)
    [[ -n $child ]] || fail "$1: the program started no process for the box"
    wait_for measuring "$PROGRAM_PID" || give_up "$1: never seen in its measurement's sleeps"
    kill -KILL "$child"
    end_in_bound "$1"
    expect_line "$1" "ended before showing it"
}

killed_under_box() {
    show_box_in_tries "$1" "$output" "$errors" "$program"
    kill -KILL "$(box_process)"
    end_program "$1"
    expect_line "$1" "went away without being dismissed"
}

ends_itself_with_1() {
    hostile exit-1
    start_program "$output" "$errors" "${HOSTILE[@]}" "$program"
    end_in_bound "$1"
    expect_line "$1" "ended before showing it"
}

# A small stack (prlimit --stack=16384): GTK has no room in the box's process, which dies; the
# program, with little more room, must still print the line after the reason and the --verbose
# notes (or, where the box was shown after all, end with its OK). How much room is left where
# the reason is written depends on what lies above it: the environment, and a random offset of
# up to 8 KiB. So the offset is turned off (setarch -R) and the environment padded to
# SMALL_STACK_ENVIRONMENT bytes, where a reason written through fprintf (its 8 KiB buffer on the
# stack) took the line with it, and one written whole does not.
SMALL_STACK_ENVIRONMENT=7000
small_stack() {
    local pad
    pad=$((SMALL_STACK_ENVIRONMENT - $(env | wc -c)))
    ((pad > 0)) || pad=1
    setarch -R true 2>/dev/null || { skip_row "$1" "setarch -R is refused here"; return; }
    start_program "$output" "$errors" env STACK_PAD="$(head -c "$pad" /dev/zero | tr '\0' x)" \
        setarch -R prlimit --stack=16384 "$program" --verbose
    dismiss_box_if_shown
    end_in_bound "$1"
    echo "$1: status $STATUS, box ${WINDOW:-not shown}, output: $(cat "$output")," \
         "standard error: $(grep '^cpureport: printing' "$errors")"
    if [[ -n $WINDOW ]]; then
        expect_dismissed "$1" "$STATUS"
        return
    fi
    ((STATUS == 0)) || fail "$1: exit status $STATUS, expected 0 (the line): $(cat "$errors")"
    expect_report_line "$output" "$1"
    grep -q '^cpureport: printing the line, as ' "$errors" \
        || fail "$1: standard error does not say why there is no box: $(cat "$errors")"
}

# Too few processes for the box's process, or for GLib's threads in it: the box or the line.
too_few_processes() {
    start_program "$output" "$errors" "${AS_NOBODY[@]}" prlimit --nproc="$2" "$NOBODY_PROGRAM"
    dismiss_box_if_shown
    if [[ -n $WINDOW ]]; then
        end_program "$1"
        echo "$1: box, then status $STATUS"
        expect_dismissed "$1" "$STATUS"
    else
        end_in_bound "$1"
        expect_line "$1" ""
    fi
}

# An X display that takes the connection and never answers: a TCP port of 6000 and up.
X_PORT_BASE=6000
silent_x_display() {
    silent_socket tcp $((X_PORT_BASE + 100)) $((X_PORT_BASE + 999))
    start_program "$output" "$errors" env DISPLAY="127.0.0.1:$((SILENT_PORT - X_PORT_BASE))" \
        "$program"
    local child
    child=$(box_process)
    end_in_bound "$1"
    expect_line "$1" "did not show it in time"
    expect_gone "$1" "the box's process" "$child"
}

silent_wayland_socket() {
    mkdir -m 700 "$TEST_TMP/silent-runtime"
    silent_socket unix "$TEST_TMP/silent-runtime/wayland-silent"
    start_program "$output" "$errors" env -u DISPLAY -u GDK_BACKEND \
        XDG_RUNTIME_DIR="$TEST_TMP/silent-runtime" WAYLAND_DISPLAY=wayland-silent "$program"
    end_in_bound "$1"
    expect_line "$1" "did not show it in time"
}

# Wayland, GTK asked to use the desktop portal, on a session bus that never answers Hello.
portal_on_silent_bus() {
    start_bus portal-session
    stall no-hello after-auth "${BUS_ADDRESS#unix:path=}"
    start_weston
    start_program "$output" "$errors" env -u GDK_BACKEND GTK_USE_PORTAL=1 \
        DBUS_SESSION_BUS_ADDRESS="$STALL_ADDRESS" "$program"
    await_box
    if ((BOX_SHOWN)); then
        kill "$WESTON_PID"  # its headless output has no keyboard to dismiss the box with
        end_program "$1"
        expect_line "$1" "went away without being dismissed"
    else
        end_in_bound "$1"
        expect_line "$1" ""
    fi
}

# --- hostile: code in the box's process, or the system under it, works against the box.

# Hidden or destroyed by code of its own, 400 ms after it is on screen: nobody dismissed it.
box_taken_away() {
    hostile "$2"
    start_program "$output" "$errors" "${HOSTILE[@]}" "$program"
    end_in_bound "$1"
    expect_line "$1" "went away without being dismissed"
}

# A word up the pipe that is not "ok", or more than a word with no end, once the box is up:
# never an OK, and the box ended at once.
garbage_after_shown() {
    hostile "$2"
    ended_past_box "$1" "${HOSTILE[@]}" "$program"
    expect_line "$1" "said something else than that it was dismissed"
    expect_gone "$1" "the box's process" "$BOX_CHILD"
    expect_no_box_window "$1"
}

# A box that comes 2 s after the measurement, well within the program's bound: still a box.
late_box() {
    hostile late-show
    show_box_in_tries "$1" "$output" "$errors" "${HOSTILE[@]}" "$program"
    press_on_box Return
    end_program "$1"
    echo "$1: status $STATUS"
    expect_dismissed "$1" "$STATUS"
}

# What GTK's side writes for standard output goes to standard error: the program's output holds
# the line or nothing. With REFUSED, under a filter that refuses those calls (close_range: the
# box's process closes descriptors one at a time, and must keep standard error).
writes_to_stdout() {
    with_refused "$1" "${2:-}" || return
    hostile stdout
    show_box_in_tries "$1" "$output" "$errors" "${PREFIX[@]}" "${HOSTILE[@]}" "$program"
    press_on_box Return
    end_program "$1"
    echo "$1: status $STATUS, output: '$(cat "$output")'"
    expect_dismissed "$1" "$STATUS"
    [[ ! -s $output ]] || fail "$1: the program's output holds: $(cat "$output")"
    grep -q "written by a GTK module to standard output" "$errors" \
        || fail "$1: the module's line is not on standard error: $(cat "$errors")"
}

# The box's process ends 400 ms after the box is up, leaving a child that holds the pipe and
# the display's connection: the line at once, and the child and its window gone. With
# REFUSED, under a filter that refuses those calls (pidfd_open: a kernel before 5.3); with
# WRAPPER..., started through it.
ends_after_box_child_left() {
    with_refused "$1" "${2:-}" || return
    hostile end-after-box
    ended_past_box "$1" "${PREFIX[@]}" "${@:3}" "${HOSTILE[@]}" "$program"
    module_child "$1"
    expect_line "$1" "went away without being dismissed"
    expect_gone "$1" "the child of the box's process" "$MODULE_CHILD"
    expect_no_box_window "$1"
}

# The box's process never shows the box, and has started a child: when the program gives up,
# neither is left.
hangs_beside_child() {
    hostile hang
    start_program "$output" "$errors" "${HOSTILE[@]}" "$program"
    local child
    child=$(box_process)
    module_child "$1"
    end_in_bound "$1"
    expect_line "$1" "did not show it in time"
    expect_gone "$1" "the box's process" "$child"
    expect_gone "$1" "the child of the box's process" "$MODULE_CHILD"
}

# Dismissed, the box leaves nothing its process started behind either; with ACTION
# setsid-child, a child that left its process group.
dismissed_beside_child() {
    hostile "${2:-child}"
    show_box_in_tries "$1" "$output" "$errors" "${HOSTILE[@]}" "$program"
    module_child "$1"
    press_on_box Return
    end_program "$1"
    expect_dismissed "$1" "$STATUS"
    expect_gone "$1" "the child of the box's process" "$MODULE_CHILD"
}

# The program SIGKILLed under the box: the box's process goes with it, and so does its window;
# with REFUSED, where a filter refuses PR_SET_PDEATHSIG, by its pipe's hang-up; with ACTION
# setsid-child, a child of the box's process that left its group goes too.
program_killed_under_box() {
    local prefix=() child
    if [[ -n ${2:-} ]]; then
        refusing_prefix "$2" || { skip_row "$1" "no seccomp filter can be set here"; return; }
        prefix=("${REFUSING[@]}")
    fi
    [[ -z ${3:-} ]] || { hostile "$3"; prefix+=("${HOSTILE[@]}"); }
    show_box_in_tries "$1" "$output" "$errors" "${prefix[@]}" "$program"
    child=$(box_process)
    [[ -z ${3:-} ]] || module_child "$1"
    kill -KILL "$PROGRAM_PID"
    expect_gone "$1" "the box's process" "$child"
    [[ -z ${3:-} ]] || expect_gone "$1" "the child of the box's process" "$MODULE_CHILD"
    expect_no_box_window "$1"
}

# Descriptors the program inherited (3, 7 and 200, on a file of the test's: below, between and above
# the pipes' ends), which the box's process must not hold while the box is up; with REFUSED, where a
# filter refuses those calls (close_range: a kernel before 5.9).
inherited_descriptors() {
    local marker="$TEST_TMP/inherited-marker" child held
    with_refused "$1" "${2:-}" || return
    : >"$marker"
    exec 3<"$marker" 7<"$marker" 200<"$marker"
    show_box_in_tries "$1" "$output" "$errors" "${PREFIX[@]}" "$program"
    exec 3<&- 7<&- 200<&-
    child=$(box_process)
    held=$(find "/proc/$child/fd" -lname "$marker" -printf '%f ' 2>/dev/null)
    press_on_box Return
    end_program "$1"
    echo "$1: status $STATUS; the box's process held the marker at: '$held'"
    [[ -z $held ]] || fail "$1: the box's process holds inherited descriptors: $held"
    expect_dismissed "$1" "$STATUS"
}

# --verbose is on before the box's process starts, which inherits it and tells where its box
# came from; with REFUSED, where a filter refuses those calls (close_range).
verbose_inherited() {
    with_refused "$1" "${2:-}" || return
    show_box_in_tries "$1" "$output" "$errors" "${PREFIX[@]}" "$program" --verbose
    press_on_box Return
    end_program "$1"
    echo "$1: status $STATUS; standard error: $(grep '^cpureport: box' "$errors")"
    expect_dismissed "$1" "$STATUS"
    grep -q '^cpureport: box: dialog module ' "$errors" \
        || fail "$1: the box's process told no --verbose note: $(cat "$errors")"
}

# --- ending: the program killed under the box; what is said of a line not shown.

# signal_number NAME: the number of the signal NAME (INT, TERM...).
signal_number() {
    kill -l "$1"
}

# The program killed by SIGNAL under the box, its box's process having started a child that
# left its group, holding the display's connection: the program ends as that signal's kill
# (128 + its number to the shell), the box's process, the child and the window gone, and no
# line nor reason said. The test's background jobs ignore SIGINT and SIGQUIT, as a shell's do:
# the program is started with them at their default, as from a terminal.
killed_by_signal() {
    local signal=$2 child
    hostile setsid-child
    show_box_in_tries "$1" "$output" "$errors" env --default-signal=INT,QUIT "${HOSTILE[@]}" \
        "$program"
    child=$(box_process)
    module_child "$1"
    kill "-$signal" "$PROGRAM_PID"
    end_program "$1"
    echo "$1: status $STATUS, output: '$(cat "$output")'"
    ((STATUS == 128 + $(signal_number "$signal"))) \
        || fail "$1: exit status $STATUS, expected $((128 + $(signal_number "$signal"))), as" \
                "SIG$signal's kill: $(cat "$errors")"
    [[ ! -s $output ]] || fail "$1: printed: $(cat "$output")"
    expect_gone "$1" "the box's process" "$child"
    expect_gone "$1" "the child of the box's process that left its group" "$MODULE_CHILD"
    expect_no_box_window "$1"
    ! grep -q '^cpureport: printing the line' "$errors" \
        || fail "$1: standard error says the line is printed: $(cat "$errors")"
}

# A call the program waits on the box's process with, refused: the line, and the reason names
# the refusal, never the process's end.
wait_refused() {
    refusing_prefix "$2" || { skip_row "$1" "no seccomp filter can be set here"; return; }
    start_program "$output" "$errors" "${REFUSING[@]}" "$program"
    end_in_bound "$1"
    expect_line "$1" "could not be watched: $2: "
}

# unused_display: an X display number with no server, by socket or abstract name.
unused_display() {
    local number
    for number in $(seq 900 999); do
        [[ -e /tmp/.X11-unix/X$number ]] && continue
        grep -q "@/tmp/.X11-unix/X$number\$" /proc/net/unix && continue
        echo ":$number"
        return
    done
    fail "no free X display number in 900-999"
}

# The box's process finds no display during the measurement, and the program is killed before
# it prints: nothing said that a line was printed. The program is stopped in its measurement
# until then, so that it cannot print first on a loaded machine.
killed_after_no_box() {
    local child
    start_program "$output" "$errors" env DISPLAY="$(unused_display)" "$program"
    child=$(box_process)
    [[ -n $child ]] || fail "$1: the program started no process for the box"
    wait_for measuring "$PROGRAM_PID" || fail "$1: never seen in its measurement's sleeps"
    kill -STOP "$PROGRAM_PID"
    expect_gone "$1" "the box's process, which found no display" "$child"
    kill -KILL "$PROGRAM_PID"
    end_program "$1"
    echo "$1: standard error: $(cat "$errors")"
    ! grep -q '^cpureport: printing the line' "$errors" \
        || fail "$1: standard error says the line is printed, which it never was"
}

# No display, and standard output closed: the line is lost (255), and standard error never says
# it was printed.
no_box_output_closed() {
    start_program "$output" "$errors" env DISPLAY="$(unused_display)" \
        bash -c 'exec "$0" >&-' "$program"
    end_in_bound "$1"
    echo "$1: status $STATUS, standard error: $(cat "$errors")"
    ((STATUS == 255)) || fail "$1: exit status $STATUS, expected 255 (the line lost)"
    ! grep -q '^cpureport: printing the line' "$errors" \
        || fail "$1: standard error says the line is printed, which it could not be"
    grep -q '^cpureport: the line was to be printed, as there is no box: GTK could not open' \
        "$errors" || fail "$1: standard error does not say why there was no box"
}

# marked MARK: the processes whose environment holds MARK, one line each.
marked() {
    grep -lzxF "$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | sort -n \
        | while read -r pid; do ps -o pid=,args= -p "$pid"; done
}

# DBUS_SESSION_BUS_ADDRESS=autolaunch: on X11. The box's process starts no session bus (nor
# the accessibility bus and registry a session bus would start for the box): a bus it started
# would outlive it, for a box that lives seconds. Nothing it started is left once it is dismissed.
autolaunch_bus() {
    if ! command -v dbus-launch >/dev/null; then
        skip_row "$1" "dbus-launch (dbus-x11) is not installed: nothing would launch"
        return
    fi
    local mark="CPUREPORT_AUTOLAUNCH_ROW=$TEST_TMP" child running
    mkdir -p "$TEST_TMP/home"
    show_box_in_tries "$1" "$output" "$errors" env "$mark" HOME="$TEST_TMP/home" \
        DBUS_SESSION_BUS_ADDRESS=autolaunch: "$program"
    child=$(box_process)
    running=$(marked "$mark" | grep -v -e "^ *$PROGRAM_PID " -e "^ *$child ")
    press_on_box Return
    end_program "$1"
    expect_dismissed "$1" "$STATUS"
    [[ -z $running ]] || fail "$1: under the box, its process had started: $running"
    wait_for eval '[[ -z $(marked "$mark") ]]' \
        || fail "$1: left running after the box: $(marked "$mark")"
}

# --- realtime: the program started under a real-time policy or a run limit.

# realtime_io_threads PID: the process's threads in the real-time I/O class, as ionice shows
# them ("TID realtime: prio N"), one a line; nothing where there are none.
realtime_io_threads() {
    local task
    for task in /proc/"$1"/task/*; do
        ionice -p "${task##*/}" 2>/dev/null | sed -n "s|^realtime|${task##*/} &|p"
    done
}

# started_realtime CASE EXPECTED PREFIX...: the program started through PREFIX (chrt, nice,
# prlimit, ionice); its box's process runs EXPECTED ("TS - NICE": ordinary, at the program's
# nice value), and outside the real-time I/O class, during the measurement and while the box
# is up. The box, dismissed with 1, or where a loaded machine keeps it past the bound (or its
# display from taking the connection), the line with its reason.
started_realtime() {
    local name=$1 expected=$2 child measuring resetting showing="" io try
    shift 2
    # The program real-time, a starved test can look for its 2.5 s of sleeps too late: that run
    # is ended and taken again; one never seen measuring in BOX_TRIES runs fails.
    for try in $(seq "$BOX_TRIES"); do
        start_program "$output" "$errors" "$@" "$program"
        child=$(box_process)
        [[ -n $child ]] || fail "$name: the program started no process for the box"
        wait_for or_ended "$PROGRAM_PID" measuring "$PROGRAM_PID" && measuring "$PROGRAM_PID" \
            && break
        ((try < BOX_TRIES)) || give_up "$name: never seen in its measurement's sleeps"
        echo "$name: run $try of $BOX_TRIES: not seen in its measurement's sleeps; taken again"
        kill -KILL "$PROGRAM_PID" "$child" 2>/dev/null
        wait "$PROGRAM_PID" 2>/dev/null
    done
    measuring=$(scheduling_of_threads "$child")
    io=$(realtime_io_threads "$child")
    [[ -z $io ]] || fail "$name: the box's process is in the real-time I/O class: $io"
    # Read off its main thread, which every thread it starts takes its nice value from: with
    # a reset on fork, they would start at 0 instead of a negative one.
    resetting=$(chrt -p "$child" 2>&1 | grep -o 'SCHED_RESET_ON_FORK')
    await_box
    if [[ -n $WINDOW ]]; then
        showing=$(scheduling_of_threads "$child")
        press_on_box Return
    fi
    end_in_bound "$name"
    echo "$name: the box's process measuring '$measuring', showing '$showing'"
    [[ $measuring == "$expected" ]] \
        || fail "$name: the box's process ran '$measuring' while measuring, expected '$expected'"
    [[ -z $resetting ]] || fail "$name: the box's process carries $resetting"
    if [[ -n $WINDOW ]]; then
        [[ $showing == "$expected" ]] \
            || fail "$name: the box's process ran '$showing' under the box, expected '$expected'"
        expect_dismissed "$name" "$STATUS"
    else
        expect_line "$name" ""
    fi
}

# started_realtime_refusing CASE EXPECTED CALLS PREFIX...: as started_realtime, with CALLS refused
# (sched_setattr: the older calls take the box's process's scheduling instead).
started_realtime_refusing() {
    refusing_prefix "$3" || { skip_row "$1" "no seccomp filter can be set here"; return; }
    started_realtime "$1" "$2" "${REFUSING[@]}" "${@:4}"
}

# Started under SCHED_DEADLINE, where the kernel allows the budget asked.
started_deadline() {
    local deadline=(chrt -d --sched-runtime 2000000 --sched-deadline 10000000
                    --sched-period 10000000 0)
    "${deadline[@]}" true 2>/dev/null || { skip_row "$1" "SCHED_DEADLINE is refused here"; return; }
    started_realtime "$1" "TS - 0" "${deadline[@]}"
}

# One processor, the program at SCHED_FIFO 60, and a display whose start spins (Xlib reading
# an endless authority file): the box's process spins at ordinary priority, below the program,
# which gives up on it in time.
spinning_display_one_processor() {
    local processor child measuring
    processor=$(taskset -cp $$ | awk -F'[ ,-]' '{print $NF}')
    start_program "$output" "$errors" taskset -c "$processor" chrt -f 60 \
        env XAUTHORITY=/dev/zero "$program"
    child=$(box_process)
    [[ -n $child ]] || fail "$1: the program started no process for the box"
    BACKGROUND_PIDS+=("$child")  # a spinning real-time one would hold the program for good
    wait_for measuring "$PROGRAM_PID" || give_up "$1: never seen in its measurement's sleeps"
    measuring=$(scheduling_of_threads "$child")
    echo "$1: the box's process runs '$measuring'"
    if ! timeout "$(((PROGRAM_BOUND_MS + 999) / 1000))" tail --pid="$PROGRAM_PID" -f /dev/null; then
        describe_program
        kill -KILL "$child"
        fail "$1: no end within $PROGRAM_BOUND_MS ms of the start" \
             "(the box's process ran '$measuring')"
    fi
    wait "$PROGRAM_PID"
    STATUS=$?
    [[ $measuring == "TS - 0" ]] || fail "$1: the box's process ran '$measuring', expected 'TS - 0'"
    expect_line "$1" "did not show it in time"
    expect_gone "$1" "the box's process" "$child"
}

case $group in
failing)
    row "box's process killed before the box" killed_before_box
    row "box's process killed under the box" killed_under_box
    row "box's process ends itself with status 1" ends_itself_with_1
    program_for_nobody "$program"
    for nproc in 0 1 2 3; do
        row "prlimit --nproc=$nproc, as nobody" too_few_processes "$nproc"
    done
    row "prlimit --stack=16384, --verbose" small_stack
    row "X display that never answers" silent_x_display
    row "Wayland socket that never answers" silent_wayland_socket
    row "Wayland, GTK_USE_PORTAL=1, session bus never answers Hello" portal_on_silent_bus
    ;;
hostile)
    row "GTK module hides the box" box_taken_away hide
    row "GTK module destroys the box" box_taken_away destroy
    row "GTK module says garbage after shown" garbage_after_shown say-garbage
    row "GTK module says more than a word with no end after shown" \
        garbage_after_shown say-unended
    row "GTK module holds the box 2 s as it is shown" late_box
    row "GTK module writes to standard output" writes_to_stdout
    row "GTK module writes to standard output, close_range refused" writes_to_stdout close_range
    row "box's process ends after the box, its child keeping the pipe" ends_after_box_child_left
    # The program sees that end by SIGCHLD and makes no pidfd_open, which kernels before 5.3
    # lack and filters may refuse (docs/linux-environments.md). This row holds it to that: the
    # one above, where pidfd_open works, would pass a program that waited on a pidfd again.
    row "box's process ends after the box, its child keeping the pipe, pidfd_open refused" \
        ends_after_box_child_left pidfd_open
    # Its end, and its SIGCHLD, between the program's last look at it and the wait after it.
    row "box's process ends after the box, its child keeping the pipe, as the program waits" \
        ends_after_box_child_left "" env LD_PRELOAD="$late_child_wait"
    row "box's process ends after the box, its child keeping the pipe, SIGCHLD held at start" \
        ends_after_box_child_left "" "${SIGCHLD_HELD[@]}" env LD_PRELOAD="$late_child_wait"
    row "box's process hangs beside a child of its own" hangs_beside_child
    row "box dismissed beside a child of its process's own" dismissed_beside_child
    row "program SIGKILLed under the box" program_killed_under_box
    row "inherited descriptors" inherited_descriptors
    row "inherited descriptors, close_range refused" inherited_descriptors close_range
    row "inherited --verbose" verbose_inherited
    row "inherited --verbose, close_range refused" verbose_inherited close_range
    ;;
ending)
    ulimit -c 0  # SIGQUIT's core
    for signal in INT TERM HUP QUIT; do
        row "SIG$signal under the box, a child of its process's out of its group" \
            killed_by_signal "$signal"
    done
    row "box dismissed beside a child of its process's out of its group" \
        dismissed_beside_child setsid-child
    row "program SIGKILLed under the box, PR_SET_PDEATHSIG refused" \
        program_killed_under_box PR_SET_PDEATHSIG
    row "program SIGKILLed under the box, a child of its process's out of its group" \
        program_killed_under_box "" setsid-child
    row "waitid refused" wait_refused waitid
    row "ppoll refused" wait_refused ppoll
    row "no display, the program killed before it prints" killed_after_no_box
    row "no display, standard output closed" no_box_output_closed
    row "DBUS_SESSION_BUS_ADDRESS=autolaunch:" autolaunch_bus
    ;;
realtime)
    chrt -f 1 true 2>/dev/null || skip "real-time scheduling is refused here (chrt -f 1)"
    row "chrt -f 60" started_realtime "TS - 0" chrt -f 60
    row "chrt -r 30 at nice 5" started_realtime "TS - 5" nice -n 5 chrt -r 30
    row "chrt -R -f 60 at nice -5" started_realtime "TS - -5" nice -n -5 chrt -R -f 60
    row "chrt -R -b 0 at nice -5" started_realtime "B 0 -5" nice -n -5 chrt -R -b 0
    row "chrt -R -f 60 at nice -5, sched_setattr refused" started_realtime_refusing "TS - -5" \
        sched_setattr nice -n -5 chrt -R -f 60
    row "chrt -d" started_deadline
    row "prlimit --rttime=20000, chrt -f 60" started_realtime "TS - 0" \
        prlimit --rttime=20000 chrt -f 60
    row "one processor, chrt -f 60, a display whose start spins" spinning_display_one_processor
    row "ionice -c 1" started_realtime "TS - 0" ionice -c 1 -n 0
    row "ionice -c 1, chrt -f 60" started_realtime "TS - 0" ionice -c 1 chrt -f 60
    ;;
*) fail "no such group of cases: $group" ;;
esac
((${#SKIPPED_ROWS[@]} == 0)) \
    || skip "every other case passed; $(printf '%s; ' "${SKIPPED_ROWS[@]}")"
