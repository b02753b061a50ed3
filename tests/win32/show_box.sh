# Sourced by the tests that run the Windows program under Wine until its box: show_box WINE_RUN
# PROGRAM TRACE [OUTPUT] runs it with Wine's trace (WINEDEBUG as set) in TRACE and its standard
# output in OUTPUT (else dropped), waits for the box named "CPU info", calls before_return WINDOW
# if the test defines it, presses Return and waits for the program to end. It sets ELAPSED_MS
# (start to box) and STATUS (the program's exit status). Where the box never came because Wine's
# desktop process failed to start (under load it has), it returns 1, the program ended; any
# other run without a box fails. The program is run as "WINE_RUN wine PROGRAM", or, where the
# test defines wine_command, as "wine_command wine PROGRAM".
# Its bounds are generous: in the VM the program needs most of a minute to show its box.
BOX_SECONDS=240
RETURN_SECONDS=60

show_box() {
    local run=$1 program=$2 trace=$3 output=${4:-/dev/null} window="$TEST_TMP/window" start
    local pid finder
    local command=("$run")
    if declare -F wine_command >/dev/null; then command=(wine_command); fi
    : >"$window"
    start=$(now_ms)
    "${command[@]}" wine "$program" </dev/null >"$output" 2>"$trace" &
    pid=$!
    BACKGROUND_PIDS+=("$pid")
    timeout "$BOX_SECONDS" "$run" xdotool search --sync --name '^CPU info$' >"$window" &
    finder=$!
    BACKGROUND_PIDS+=("$finder")
    # Until the box is found, or the finder or the program has ended.
    wait_for_s $((BOX_SECONDS + 10)) box_or_end "$window" "$finder" "$pid"
    ELAPSED_MS=$(($(now_ms) - start))
    if [[ ! -s $window ]]; then
        kill "$finder" "$pid" 2>/dev/null
        wait "$finder" "$pid" 2>/dev/null
        grep -q "explorer process failed to start" "$trace" && return 1
        show_trace "$trace"
        fail "no box named 'CPU info' appeared"
    fi
    window=$(head -n 1 "$window")
    if declare -F before_return >/dev/null; then before_return "$window"; fi
    "$run" xdotool key --window "$window" Return 2>/dev/null
    timeout "$RETURN_SECONDS" tail --pid="$pid" -f /dev/null \
        || { show_trace "$trace"; fail "Return did not end the program"; }
    wait "$pid"
    STATUS=$?
}

# box_or_end WINDOW_FILE FINDER PROGRAM: whether the box was found, or either process ended.
box_or_end() {
    [[ -s $1 ]] || ! kill -0 "$2" 2>/dev/null || ! kill -0 "$3" 2>/dev/null
}

# box_text TRACE: the box's text, from Wine's message-box trace (WINEDEBUG +msgbox), the one
# place it can be read back. Another channel's trace may cut into its line (it did in the VM):
# the text is the first string ending a line from there on.
box_text() {
    awk '/:trace:msgbox:MSGBOX_OnInit/ {seen = 1}
         seen && /L".*"$/ {sub(/.*L"/, ""); sub(/"$/, ""); print; exit}' "$1"
}

show_trace() {
    echo "Wine's trace:"
    cat "$1"
}
