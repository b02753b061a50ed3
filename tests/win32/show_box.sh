# Sourced by the tests that run the Windows program under Wine until its box: show_box WINE_RUN
# PROGRAM TRACE runs it with Wine's trace (WINEDEBUG as set) in TRACE, waits for the box named
# "CPU info", calls before_return WINDOW if the test defines it, presses Return and waits for the
# program to end. It sets ELAPSED_MS (start to box) and STATUS (the program's exit status).
# Its bounds are generous: in the VM the program needs most of a minute to show its box.
show_box() {
    local run=$1 program=$2 trace=$3 start window pid
    start=$(now_ms)
    "$run" wine "$program" </dev/null >/dev/null 2>"$trace" &
    pid=$!
    BACKGROUND_PIDS+=("$pid")
    window=$(timeout 240 "$run" xdotool search --sync --name '^CPU info$' | head -n 1)
    ELAPSED_MS=$(($(now_ms) - start))
    [[ -n $window ]] || { show_trace "$trace"; fail "no box named 'CPU info' appeared"; }
    if declare -F before_return >/dev/null; then before_return "$window"; fi
    "$run" xdotool key --window "$window" Return 2>/dev/null
    timeout 60 tail --pid="$pid" -f /dev/null || { show_trace "$trace"; fail "Return did not end the program"; }
    wait "$pid"
    STATUS=$?
}

show_trace() {
    echo "Wine's trace:"
    cat "$1"
}
