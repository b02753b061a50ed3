#!/usr/bin/env bash
# The box is shown by a process of the program's own, and the program holds the line: it ends
# with 1 only once that process has said the box was dismissed. Wherever the box's process
# dies, is killed, ends on its own (with 1, the status of OK, here), cannot be made, or does
# not show the box within the program's bound, the program prints the line, says why on
# standard error, and ends with 0; never a hang, never a false OK.
# Cases: the box's process killed (SIGKILL) before the box and under it; ending itself with 1
# as GTK starts (a GTK module that calls exit); too few processes allowed (prlimit --nproc, as
# the user nobody, whom the limit binds); an X display and a Wayland socket that accept the
# connection and never answer; Wayland with GTK_USE_PORTAL=1 beside a session bus that never
# answers Hello.
# Usage: box_process_test.sh PROGRAM EXITING_GTK_MODULE
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
source "$(dirname "$0")/../lib/stalled_bus.sh"
program=$1 exiting_module=$2
output="$TEST_TMP/output" errors="$TEST_TMP/errors"
start_xvfb
export GDK_BACKEND=x11

# box_process: the program's child, once it has one; empty where it has none in 10 s.
box_process() {
    local child
    for _ in $(seq 200); do
        child=$(pgrep -P "$PROGRAM_PID" | head -n 1)
        [[ -n $child ]] && break
        sleep 0.05
    done
    echo "$child"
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

# 1. Killed before the box: while the program still measures.
case="box's process killed before the box"
start_program "$output" "$errors" "$program"
child=$(box_process)
[[ -n $child ]] || fail "$case: the program started no process for the box"
sleep 1
kill -KILL "$child"
end_in_bound "$case"
expect_line "$case" "ended before showing it"

# 2. Killed under the box.
case="box's process killed under the box"
show_box_in_tries "$case" "$output" "$errors" "$program"
kill -KILL "$(box_process)"
end_program "$case"
expect_line "$case" "went away without being dismissed"

# 3. Ending itself with status 1 as GTK starts: not an OK.
case="box's process ends itself with status 1"
start_program "$output" "$errors" env GTK_MODULES="$exiting_module" "$program"
end_in_bound "$case"
expect_line "$case" "ended before showing it"

# 4. Too few processes for the box's process, or for GLib's threads in it.
program_for_nobody "$program"
for nproc in 0 1 2 3; do
    case="prlimit --nproc=$nproc, as nobody"
    start_program "$output" "$errors" "${AS_NOBODY[@]}" prlimit --nproc="$nproc" "$NOBODY_PROGRAM"
    dismiss_box_if_shown
    if [[ -n $WINDOW ]]; then
        end_program "$case"
        echo "$case: box, then status $STATUS"
        [[ $STATUS -eq 1 ]] || fail "$case: exit status $STATUS after the box, expected 1"
    else
        end_in_bound "$case"
        expect_line "$case" ""
    fi
done

# 5. Displays that take the connection and never answer.
case="X display that never answers"
/usr/bin/python3 -c 'import socket, sys, time
for number in range(100, 1000):
    server = socket.socket()
    try:
        server.bind(("127.0.0.1", 6000 + number))
        break
    except OSError:
        server.close()
server.listen(16)
print(number, flush=True)
held = []
while True:
    held.append(server.accept())' >"$TEST_TMP/silent-x" &
BACKGROUND_PIDS+=($!)
wait_for test -s "$TEST_TMP/silent-x" || fail "$case: the silent X display did not start"
start_program "$output" "$errors" env DISPLAY="127.0.0.1:$(head -n 1 "$TEST_TMP/silent-x")" \
    "$program"
end_in_bound "$case"
expect_line "$case" "did not show it in time"

case="Wayland socket that never answers"
mkdir -m 700 "$TEST_TMP/silent-runtime"
/usr/bin/python3 -c 'import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(16)
held = []
while True:
    held.append(server.accept())' "$TEST_TMP/silent-runtime/wayland-silent" &
BACKGROUND_PIDS+=($!)
wait_for test -S "$TEST_TMP/silent-runtime/wayland-silent" || fail "$case: no socket"
start_program "$output" "$errors" env -u DISPLAY -u GDK_BACKEND \
    XDG_RUNTIME_DIR="$TEST_TMP/silent-runtime" WAYLAND_DISPLAY=wayland-silent "$program"
end_in_bound "$case"
expect_line "$case" "did not show it in time"

# 6. Wayland, GTK asked to use the desktop portal, on a session bus that never answers Hello.
case="Wayland, GTK_USE_PORTAL=1, session bus never answers Hello"
start_bus portal-session
stall no-hello after-auth "${BUS_ADDRESS#unix:path=}"
start_weston
start_program "$output" "$errors" env -u GDK_BACKEND GTK_USE_PORTAL=1 DBUS_SESSION_BUS_ADDRESS="$STALL_ADDRESS" \
    "$program"
await_box
if ((BOX_SHOWN)); then
    kill "$WESTON_PID"  # its headless output has no keyboard to dismiss the box with
    end_program "$case"
    expect_line "$case" "went away without being dismissed"
else
    end_in_bound "$case"
    expect_line "$case" ""
fi
