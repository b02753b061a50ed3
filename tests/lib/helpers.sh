# Sourced by the shell tests: failing or skipping with a reason, a clock, clean-up on every way
# out, a private X server, and a run with no display at all.

# A private temporary folder, and the background processes a test starts: both are ended however
# the test ends, so that nothing outlives it or holds the test runner's output open.
TEST_TMP=$(mktemp -d)
BACKGROUND_PIDS=()
TIME_LIMIT_WATCHER=""  # a subshell of this test's (watch_time_limit), which carries no mark
# Every process the test starts carries this mark in its environment. Process ids come round
# again quickly where tests start thousands of processes (pid_max is often 32768): at the end, an
# id that has since gone to another test's process (its X server, its program) must not be
# killed, so only a process still carrying this test's own mark is.
export CPUREPORT_TEST_RUN="$TEST_TMP"
SESSION_BUS_HOLDER=""  # the process that keeps start_session_bus's bus
DISPLAY_SERVER=""  # the one the test started last, that the program runs on: xvfb or weston
end_test() {
    local pid
    [[ -z $TIME_LIMIT_WATCHER ]] || kill "$TIME_LIMIT_WATCHER" 2>/dev/null
    stop_session_bus
    # Each one, whatever became of the one before: the process may have ended already.
    for pid in "${BACKGROUND_PIDS[@]}"; do
        started_here "$pid" && { kill "$pid" 2>/dev/null || true; }
    done
    for pid in "${BACKGROUND_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$TEST_TMP"
}
trap end_test EXIT

# started_here PID: whether PID is a process this test started (or one of those started), by the
# mark in its environment.
started_here() {
    grep -qzxF "CPUREPORT_TEST_RUN=$TEST_TMP" "/proc/$1/environ" 2>/dev/null
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect_dismissed CASE STATUS [WHY]: fails, naming CASE and STATUS, unless STATUS is 1, what
# the program ends with once its box is dismissed with OK; WHY, where given, is what another
# status may mean.
expect_dismissed() {
    [[ $2 == 1 ]] || fail "$1: exit status $2 after the box, expected 1 (OK)${3:+: $3}"
}

# process_tree PID: PID and every process under it, one a line.
process_tree() {
    [[ -d /proc/$1 ]] || return 0
    echo "$1"
    local child
    for child in $(cat "/proc/$1"/task/*/children 2>/dev/null); do process_tree "$child"; done
}

# describe_processes PID: PID and every process under it, each thread with its state, wait
# channel and scheduling, and each process's current system call and kernel stack.
describe_processes() {
    local tree each
    tree=$(process_tree "$1" | paste -sd,)
    [[ -n $tree ]] || { echo "($1 has ended)"; return 0; }
    ps -L -o pid,tid,ppid,pgid,stat,cls,rtprio,ni,wchan:32,args -p "$tree" | cut -c 1-250
    for each in ${tree//,/ }; do
        [[ -d /proc/$each ]] || continue  # the listing's own commands, ended since
        echo "- /proc/$each: system call $(cat "/proc/$each/syscall" 2>/dev/null)"
        sed 's/^/    /' "/proc/$each/stack" 2>/dev/null | head -n 12
    done
}

# A test that runs into ctest's time limit is ended without a word of its own: at nine tenths of
# that limit (CPUREPORT_TEST_TIMEOUT, given by the test's registration), it lists what it and
# everything it started are doing, and the load average. The watcher waits in a read that times
# out, with no process of its own to outlive the test.
watch_time_limit() {
    local fifo="$TEST_TMP/time-limit"
    mkfifo "$fifo"
    read -r -t "$((CPUREPORT_TEST_TIMEOUT * 9 / 10))" <>"$fifo"
    echo "--- the test is at nine tenths of its time limit of ${CPUREPORT_TEST_TIMEOUT} s;" \
         "load average $(cut -d' ' -f1-3 /proc/loadavg); it and what it started:"
    describe_processes "$$"
    echo "--- end"
}

if [[ -n ${CPUREPORT_TEST_TIMEOUT:-} ]]; then
    watch_time_limit >&2 &
    TIME_LIMIT_WATCHER=$!
fi

# The status the test runner reads as "skipped" (SKIP_RETURN_CODE); the reason is one line.
SKIPPED=77
skip() {
    echo "SKIP: $*"
    exit "$SKIPPED"
}

# The program's app id: the name of its desktop entry, icon and AppStream entry, and what its
# box's window carries (GTK's log lines name the box's process by it too). CMake's
# CPUREPORT_APP_ID, which every shell test is given in its environment (CpureportTest.cmake);
# empty outside ctest, where a check of it then fails.
APP_ID=${CPUREPORT_APP_ID:-}

# Both programs' report line: the twelve-character vendor (BASH_REMATCH[1]) and its rate in MHz
# (BASH_REMATCH[2]); and how long the measurement takes, five sleeps of 500 ms.
REPORT_LINE='^(.{12}) at ([0-9]+) MHz$'
MEASUREMENT_MS=2500

now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

# Starts Xvfb on the first free display, apart from the test's output, and exports DISPLAY,
# with a session bus beside it unless the test has one; XVFB_PID is the server, for a test
# that ends it itself. A desktop always has a session bus: without one, GLib launches one for a
# program on an X display (where dbus-x11 is installed) that outlives the program, and a tracer
# following the program then waits on it for good.
# -noreset: by default an X server resets as its last client leaves, and a reset closes every
# connection still being set up. A test's xdotool, run every 20 ms while it waits for the box,
# is then that last client again and again, and on a loaded machine the box's process, starved
# between connecting and its setup, lost its connection: GTK could not open the display. A
# desktop's X server never resets under a program: its session's own clients stay.
XVFB_STARTS=0  # each start's log is xvfb-N.log in the test's folder
start_xvfb() {
    [[ -n $SESSION_BUS_HOLDER ]] || start_session_bus
    local number_file="$TEST_TMP/display"
    rm -f "$number_file"
    XVFB_STARTS=$((XVFB_STARTS + 1))
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$number_file" \
        </dev/null >"$TEST_TMP/xvfb-$XVFB_STARTS.log" 2>&1 &
    XVFB_PID=$!
    BACKGROUND_PIDS+=("$XVFB_PID")
    use_display_from "$number_file"
    DISPLAY_SERVER=xvfb
}

# wait_for COMMAND...: tries COMMAND every 50 ms, for up to 10 s, until it succeeds; returns
# its last status. wait_for_s SECONDS COMMAND... waits up to SECONDS instead.
wait_for() {
    wait_for_s 10 "$@"
}
wait_for_s() {
    local tries=$(($1 * 20))
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.05
    done
    "$@"
}

# or_ended PID COMMAND...: COMMAND's success, or PID's end; for waiting (wait_for) on what a
# process makes, without waiting on after the process has died.
or_ended() {
    local pid=$1
    shift
    "$@" || ! kill -0 "$pid" 2>/dev/null
}

# listening FILE: whether a test's server, its output in FILE, has said it takes connections
# (the word "listening" on a line of its own, written once it listens: a socket's file is there
# from its bind, before it listens).
listening() {
    grep -qx listening "$1" 2>/dev/null
}

# use_display_from FILE: waits for Xvfb -displayfd to write its number there; exports DISPLAY.
use_display_from() {
    wait_for test -s "$1" || fail "Xvfb did not start"
    DISPLAY=":$(head -n 1 "$1")"
    export DISPLAY
}

# The command prefix under which no display can be reached. Unsetting DISPLAY and
# WAYLAND_DISPLAY is not enough: GDK then tries $XDG_RUNTIME_DIR/wayland-0, so that points at an
# empty folder too.
mkdir -p "$TEST_TMP/no-display"
NO_DISPLAY=(env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$TEST_TMP/no-display")

# without_display COMMAND...: runs COMMAND where no display can be reached.
without_display() {
    "${NO_DISPLAY[@]}" "$@"
}

# build_package BUILD_DIR: makes the build's package with CPack in the test's folder and prints
# the package file's path.
build_package() {
    local out="$TEST_TMP/package"
    mkdir -p "$out"
    cpack --config "$1/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 \
        || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
    find "$out" -maxdepth 1 \( -name "*.deb" -o -name "*.zip" \)
}

# tested_package_dir BUILD_DIR: where linux_package_build keeps the package it made for the
# package tests. tested_package BUILD_DIR: that package's path; fails where it was not made.
tested_package_dir() {
    echo "$1/tested-package"
}
tested_package() {
    local deb
    deb=$(find "$(tested_package_dir "$1")" -maxdepth 1 -name "*.deb" 2>/dev/null)
    [[ -n $deb ]] || fail "no package in $(tested_package_dir "$1"): linux_package_build makes it"
    echo "$deb"
}

# skip_unless_strace_works: skips the test where strace may not trace a program,
# as in containers that forbid ptrace.
skip_unless_strace_works() {
    strace -f --seccomp-bpf -qq -o /dev/null true 2>/dev/null \
        || skip "strace cannot trace a program on this host"
}

# Starts a private session bus with dbus-run-session, apart from the test's output, and exports
# DBUS_SESSION_BUS_ADDRESS. dbus-run-session ends its bus (and the bus the accessibility
# services start from it) once its command ends, so that command is what the test ends. The
# services it starts get a runtime folder of their own: AT-SPI's launcher names its socket
# there after the display, and another test's would take the same name.
start_session_bus() {
    local dir="$TEST_TMP/session-bus"
    rm -rf "$dir"  # a bus started before in this test left its holder's word here
    mkdir -p "$dir" && mkdir -m 700 "$dir/runtime"
    # shellcheck disable=SC2016  # expanded in the session
    XDG_RUNTIME_DIR="$dir/runtime" dbus-run-session -- bash -c \
        'echo "$$ $DBUS_SESSION_BUS_ADDRESS" >"$1.new" && mv "$1.new" "$1"
         exec sleep infinity' bash "$dir/holder" </dev/null >/dev/null 2>&1 &
    SESSION_BUS_PID=$!
    wait_for or_ended "$SESSION_BUS_PID" test -s "$dir/holder"
    [[ -s $dir/holder ]] || fail "dbus-run-session did not start a bus"
    read -r SESSION_BUS_HOLDER DBUS_SESSION_BUS_ADDRESS <"$dir/holder"
    export DBUS_SESSION_BUS_ADDRESS
}

stop_session_bus() {
    [[ -n $SESSION_BUS_HOLDER ]] || return 0
    ! started_here "$SESSION_BUS_HOLDER" || kill "$SESSION_BUS_HOLDER" 2>/dev/null || true
    timeout 10 tail --pid="$SESSION_BUS_PID" -f /dev/null || kill "$SESSION_BUS_PID" 2>/dev/null \
        || true
    wait "$SESSION_BUS_PID" 2>/dev/null || true
    SESSION_BUS_HOLDER=""
    unset DBUS_SESSION_BUS_ADDRESS
}

# start_accessibility_bus: has the session bus's AT-SPI launcher start the accessibility bus
# now, as it runs already on a desktop. Started on demand instead, by the program's own bounded
# search for it, on a loaded machine it can come later than that search waits, and the box then
# shows with its accessibility turned off.
start_accessibility_bus() {
    timeout 30 gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.a11y.Bus.GetAddress >/dev/null 2>&1 \
            || fail "the accessibility bus did not start"
}

# Skips the test where no screen reader could read a program here: AT-SPI's bus launcher or
# Debian's Python binding for it missing.
require_atspi() {
    [[ -x /usr/libexec/at-spi-bus-launcher ]] || skip "AT-SPI's bus launcher is not installed"
    /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null \
        || skip "AT-SPI's Python binding (python3-pyatspi) is not installed"
}

# Starts weston with its headless backend, software rendering and its debug protocol, in a
# runtime folder of its own, apart from the test's output; exports WAYLAND_DISPLAY and drops
# DISPLAY, so that nothing can fall back to X. WESTON_PID is its process, for a test that ends
# it itself; WESTON_LOG is what it says, and its protocol log (every request and event of every
# client) goes to WESTON_PROTOCOL. Each start has its own folder and logs: a compositor killed
# before, and its logger, may still be ending, and a log shared between two would be read at
# the wrong place. Returns once weston has answered a client and its logger is known to be
# subscribed: a logger that attached late would miss the box's first requests.
WESTON_STARTS=0
start_weston() {
    command -v weston >/dev/null || skip "weston is not installed"
    command -v weston-info >/dev/null || skip "weston-info is not installed (package weston)"
    WESTON_STARTS=$((WESTON_STARTS + 1))
    local runtime="$TEST_TMP/weston-$WESTON_STARTS" socket=cpureport-test
    mkdir -m 700 "$runtime"
    WESTON_LOG="$runtime/weston.log"
    XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --use-pixman --no-config \
        --socket="$socket" --width=800 --height=600 --debug \
        </dev/null >"$WESTON_LOG" 2>&1 &
    WESTON_PID=$!
    BACKGROUND_PIDS+=("$WESTON_PID")
    export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket"
    unset DISPLAY
    DISPLAY_SERVER=weston
    # Ready once a client's roundtrip is answered; its socket alone is no answer.
    wait_for_s 30 or_ended "$WESTON_PID" answers_wayland
    answers_wayland || fail "weston did not answer a client: $(tail -n 5 "$WESTON_LOG")"
    WESTON_PROTOCOL="$runtime/protocol.log"
    weston-debug proto </dev/null >"$WESTON_PROTOCOL" 2>"$runtime/protocol-errors.log" &
    BACKGROUND_PIDS+=($!)
    # The logger is subscribed once a client's requests, made after it started, are in its log.
    wait_for_s 30 or_ended "$WESTON_PID" logged_by_weston
    logged_by_weston || fail "weston's protocol logger did not attach:" \
        "$(tail -n 3 "$runtime/protocol-errors.log" "$WESTON_LOG")"
}

# answers_wayland: whether the Wayland display named answers a client (a registry roundtrip).
answers_wayland() {
    weston-info >/dev/null 2>&1
}

# logged_by_weston: a client's roundtrip now is in weston's protocol log.
logged_by_weston() {
    answers_wayland && grep -q 'rq wl_display@1\.get_registry' "$WESTON_PROTOCOL" 2>/dev/null
}

# errors_beyond_seatless FILE: what FILE holds besides the late word (without_late_word) and,
# on a run under weston, GTK's gdk_seat_get_keyboard criticals. Weston's headless backend has no
# seat at all (no keyboard, no pointer), which no desktop lacks, and GTK 3 asks the missing seat
# for its keyboard as a window gains focus. Those lines, and the empty lines GLib writes before
# them, are GTK's, not the program's; anything else is. On an X server they cannot come.
errors_beyond_seatless() {
    if [[ $DISPLAY_SERVER != weston ]]; then
        without_late_word "$1"
        return
    fi
    local seatless="gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT \(seat\)' failed"
    without_late_word "$1" \
        | grep -Ev "^$|^\(${APP_ID//./\\.}:[0-9]+\): Gdk-CRITICAL \*\*: [0-9:.]+: $seatless$"
}

# The one line the Linux program adds on standard error after measuring, where its sleeps ended
# late enough to move the figure: at ordinary priority on a busy machine that is right, and at
# any priority where the host holds a processor; and where NTP slews the clock the sleeps are
# timed by. Its numbers are the lateness (ms) and how high, or low, the rate may read (MHz).
LATE_WORD='^cpureport: the sleeps ended ([0-9.]+) ms late in all \(([^)]+)\); '
LATE_WORD+='the rate may read up to ([0-9]+) MHz (high|low)( or [0-9]+ MHz low)?$'

# without_late_word FILE: FILE, a run's standard error, without that line: its first such
# line only, so that a second, or the line twice, is still seen.
without_late_word() {
    local line seen=""
    while IFS= read -r line || [[ -n $line ]]; do
        if [[ -z $seen && $line =~ $LATE_WORD ]]; then
            seen=yes
            continue
        fi
        printf '%s\n' "$line"
    done <"$1"
}

# The command prefix that runs a command as the unprivileged user nobody.
AS_NOBODY=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)

# program_for_nobody PROGRAM: a copy of PROGRAM that the user nobody can run, as the build may
# sit where nobody can reach (a private clone), in a folder nobody can pass through but not list;
# sets NOBODY_PROGRAM. Skips the test where nobody cannot be switched to.
program_for_nobody() {
    "${AS_NOBODY[@]}" true 2>/dev/null || skip "cannot run a program as the user nobody"
    chmod 711 "$TEST_TMP"
    mkdir -m 755 "$TEST_TMP/for-nobody"
    NOBODY_PROGRAM="$TEST_TMP/for-nobody/cpureport"
    install -m 755 "$1" "$NOBODY_PROGRAM"
    install -m 644 "$(dirname "$1")/cpureport-dialog.so" "$TEST_TMP/for-nobody/"  # its box
}
