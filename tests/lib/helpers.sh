# Sourced by the shell tests: failing with a reason, a clock, and a private X server.

# Starts Xvfb on the first free display and exports DISPLAY; it ends with the test.
start_xvfb() {
    local number_file
    number_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
    XVFB_PID=$!
    trap 'kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null' EXIT
    use_display_from "$number_file"
    rm -f "$number_file"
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

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

# build_package BUILD_DIR OUT_DIR: makes the build's package with CPack in OUT_DIR.
build_package() {
    cpack --config "$1/CPackConfig.cmake" -B "$2" >"$2/cpack.log" 2>&1 \
        || { cat "$2/cpack.log"; fail "cpack failed"; }
}

# skip_unless_strace_works: ends the test as skipped (77) where strace may not trace a program,
# as in containers that forbid ptrace.
skip_unless_strace_works() {
    if ! strace -f --seccomp-bpf -qq -o /dev/null true 2>/dev/null; then
        echo "SKIP: strace cannot trace a program on this host"
        exit 77
    fi
}
