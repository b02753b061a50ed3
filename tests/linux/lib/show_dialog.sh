# Sourced, after helpers.sh, by the tests that run the Linux program up to its dialog: starting
# it, finding its box, waiting for it to end within a bound, and what it may write.

# The report line's shape: the twelve-character vendor, its rate.
REPORT_LINE='^.{12} at [0-9]+ MHz$'

# start_program STDOUT STDERR COMMAND...: runs COMMAND (the program in it) in the background,
# its input closed off; sets PROGRAM_PID and START_MS.
start_program() {
    local output=$1 errors=$2
    shift 2
    START_MS=$(now_ms)
    "$@" </dev/null >"$output" 2>"$errors" &
    PROGRAM_PID=$!
    BACKGROUND_PIDS+=("$PROGRAM_PID")
}

# The measurement's length, and the most the box may take beyond it, counted from the program's
# start: the README promises tens of milliseconds; with every core busy (stress-ng --cpu 0) the
# worst of 16 runs was 330 ms, and on the shared development machine at a load average of 10
# (other test suites beside stress-ng) a box whose accessibility bus was wedged came 2.95 s
# late before the search's bound was cut to 1 s. Past BOX_LIMIT_MS after the measurement the
# program gives up on the box.
MEASUREMENT_MS=2500
BOX_LATE_MS=2000
BOX_LIMIT_MS=5000

# find_x11_box [SECONDS [CASE]]: waits, 20 s unless told, for a visible X window named exactly
# "CPU info"; sets WINDOW and ELAPSED_MS (since start_program), or fails naming CASE. Looks every 20 ms
# (xdotool's own --sync looks every half second).
find_x11_box() {
    local deadline=$(($(now_ms) + ${1:-20} * 1000))
    WINDOW=""
    while [[ -z $WINDOW ]] && (($(now_ms) < deadline)); do
        WINDOW=$(xdotool search --onlyvisible --name '^CPU info$' 2>/dev/null | head -n 1)
        [[ -n $WINDOW ]] || sleep 0.02
    done
    ELAPSED_MS=$(($(now_ms) - START_MS))
    [[ -n $WINDOW ]] || fail "${2:-the box}: no window named 'CPU info' appeared within ${1:-20} s"
}

# expect_box_in_time CASE: the box found came within BOX_LATE_MS of the measurement's end.
expect_box_in_time() {
    ((ELAPSED_MS <= MEASUREMENT_MS + BOX_LATE_MS)) \
        || fail "$1: box after $ELAPSED_MS ms, more than $BOX_LATE_MS ms after the measurement"
}

# expect_app_id CASE: the box's window carries the app id, by which a desktop finds its desktop
# entry (name, icon): on X11 as its class name, on weston as its app id.
expect_app_id() {
    local carried
    if [[ $DISPLAY_SERVER == weston ]]; then
        carried=$(grep -o 'set_app_id("[^"]*")' "$WESTON_PROTOCOL" | tail -n 1)
        [[ $carried == "set_app_id(\"$APP_ID\")" ]] || fail "$1: app id: '$carried', not $APP_ID"
    else
        local window=${WINDOW:-$(xdotool search --onlyvisible --name '^CPU info$' | head -n 1)}
        xdotool search --classname "^${APP_ID//./\\.}\$" | grep -qx "$window" \
            || fail "$1: the box's window does not carry the class name $APP_ID"
    fi
}

# scheduling_of_threads PID: the scheduling of each of the process's threads, "policy level
# nice" as ps shows them (TS, FF, RR, DLN; "-" for what does not apply), each kind once,
# separated by ";". The box's process must run "TS - NICE", at the program's nice value.
scheduling_of_threads() {
    ps -L -o cls=,rtprio=,ni= -p "$1" | awk '{$1 = $1} 1' | sort -u | paste -sd ';'
}

# press_on_box KEY: presses KEY on the box found.
press_on_box() {
    xdotool windowfocus --sync "$WINDOW" key "$1"
}

# box_if_shown LIMIT_MS: for cases where a box and a printed line are both right. Waits until a
# visible X window named "CPU info" appears, the program ends, or LIMIT_MS have passed since
# start_program; sets WINDOW to the box, or empty where none came.
box_if_shown() {
    WINDOW=""
    while [[ -z $WINDOW ]] && kill -0 "$PROGRAM_PID" 2>/dev/null \
            && (($(now_ms) - START_MS < $1)); do
        WINDOW=$(xdotool search --onlyvisible --name '^CPU info$' 2>/dev/null | head -n 1)
        [[ -n $WINDOW ]] || sleep 0.02
    done
}

# dismiss_box_if_shown LIMIT_MS: as box_if_shown, and dismisses a box that came with Return.
dismiss_box_if_shown() {
    box_if_shown "$1"
    [[ -z $WINDOW ]] || press_on_box Return
}

# end_program WHAT [SECONDS]: waits, 20 s unless told, for the program to end; sets STATUS.
end_program() {
    timeout "${2:-20}" tail --pid="$PROGRAM_PID" -f /dev/null || fail "the program did not end ($1)"
    wait "$PROGRAM_PID"
    STATUS=$?
}

# expect_report_line FILE WHAT: FILE holds exactly the report line and its newline.
expect_report_line() {
    local line
    line=$(cat "$1"; echo .)  # keeps the final newline in view
    [[ ${line%.} =~ ${REPORT_LINE%$}$'\n'$ ]] || fail "$2: output is not exactly the report line: $(od -c "$1" | head -n 3)"
}

# expect_no_box_note FILE WHAT: FILE, the program's standard error, holds nothing of the
# program's own but at most the one line that says why it printed the line (weston's seatless
# criticals and the box's own process's notes aside).
expect_no_box_note() {
    local own
    own=$(errors_beyond_seatless "$1" | grep -E '^cpureport: ')
    [[ $(grep -c . <<<"$own") -le 1 ]] || fail "$2: more than one line on standard error: $own"
    [[ -z $own || $own =~ ^cpureport:\ printing\ the\ line,\ as\  ]] \
        || fail "$2: standard error says something else than why the line was printed: $own"
}

# expect_quiet FILE WHAT: FILE, the program's standard error, holds nothing of the program's
# own (weston's seatless criticals aside, see errors_beyond_seatless).
expect_quiet() {
    [[ -z $(errors_beyond_seatless "$1") ]] || fail "$2: wrote to standard error: $(errors_beyond_seatless "$1")"
}
