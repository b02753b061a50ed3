# Sourced by the shell tests: failing or skipping with a reason, a clock, clean-up on every way
# out, a private X server, and a run with no display at all.

# A private temporary folder, and the background processes a test starts: both are ended however
# the test ends, so that nothing outlives it or holds the test runner's output open.
TEST_TMP=$(mktemp -d)
BACKGROUND_PIDS=()
end_test() {
    local pid
    for pid in "${BACKGROUND_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${BACKGROUND_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$TEST_TMP"
}
trap end_test EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The status the test runner reads as "skipped" (SKIP_RETURN_CODE); the reason is one line.
SKIPPED=77
skip() {
    echo "SKIP: $*"
    exit "$SKIPPED"
}

# Skips the test where this host cannot execute 32-bit x86 code, which Wine needs.
require_i386_host() {
    local reason
    reason=$(python3 "$(dirname "${BASH_SOURCE[0]}")/i386_host.py") || skip "$reason"
}

now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

# Starts a private session bus and exports DBUS_SESSION_BUS_ADDRESS, as a desktop session has.
# Without one, GLib launches a session bus of its own for a program on an X display (where
# dbus-x11 is installed), and that daemon outlives the program: a tracer following the
# program then waits on it for good, and it is left running after the test.
start_session_bus() {
    local socket
    socket=$(mktemp -u "$TEST_TMP/session-bus.XXXX")
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$socket" \
        </dev/null >/dev/null 2>&1 &
    BACKGROUND_PIDS+=($!)
    for _ in $(seq 200); do
        [[ -S $socket ]] && break
        sleep 0.05
    done
    [[ -S $socket ]] || fail "the session bus did not start"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$socket"
}

# Starts Xvfb on the first free display, apart from the test's output, and exports DISPLAY,
# with a session bus beside it; XVFB_PID is the server, for a test that ends it itself.
start_xvfb() {
    start_session_bus
    local number_file="$TEST_TMP/display"
    rm -f "$number_file"
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$number_file" \
        </dev/null >/dev/null 2>&1 &
    XVFB_PID=$!
    BACKGROUND_PIDS+=("$XVFB_PID")
    use_display_from "$number_file"
}

# use_display_from FILE: waits for Xvfb -displayfd to write its number there; exports DISPLAY.
use_display_from() {
    for _ in $(seq 200); do
        [[ -s $1 ]] && break
        sleep 0.05
    done
    [[ -s $1 ]] || fail "Xvfb did not start"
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

# skip_unless_strace_works: skips the test where strace may not trace a program,
# as in containers that forbid ptrace.
skip_unless_strace_works() {
    strace -f --seccomp-bpf -qq -o /dev/null true 2>/dev/null \
        || skip "strace cannot trace a program on this host"
}
