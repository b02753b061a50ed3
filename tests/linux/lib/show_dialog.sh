# Sourced, after helpers.sh, by the tests that run the Linux program up to its dialog: starting
# it, finding its box, waiting for it to end within a bound, and what it may write.

# start_program STDOUT STDERR COMMAND...: runs COMMAND (the program in it) in the background,
# its input closed off; sets PROGRAM_PID and START_MS, and PROGRAM_OUTPUT and PROGRAM_ERRORS.
start_program() {
    local output=$1 errors=$2
    shift 2
    START_MS=$(now_ms)
    # Where weston is the display, only what the program started now writes counts.
    [[ $DISPLAY_SERVER != weston ]] || PROTOCOL_FROM=$(($(stat -c %s "$WESTON_PROTOCOL") + 1))
    PROGRAM_OUTPUT=$output PROGRAM_ERRORS=$errors
    "$@" </dev/null >"$output" 2>"$errors" &
    PROGRAM_PID=$!
    BACKGROUND_PIDS+=("$PROGRAM_PID")
}

# describe_program [PID]: what a test that gave up waiting on the program prints before it
# fails, so that its log alone tells a program that hangs from a harness that looked in the
# wrong place: the processes under the program (PROGRAM_PID unless told) with their state, wait
# channel, scheduling and kernel stack; what the program wrote; the display server's log and
# the harness's own logs, with their sizes and where the test reads from; the load average.
describe_program() {
    local pid=${1:-$PROGRAM_PID} file
    echo "--- why: the program ($pid) as the test gave up on it"
    describe_processes "$pid"
    tail_of "${PROGRAM_OUTPUT:-}"
    tail_of "${PROGRAM_ERRORS:-}"
    echo "- load average: $(cat /proc/loadavg)"
    if [[ $DISPLAY_SERVER == weston ]]; then
        echo "- weston ($WESTON_PID): $(ps -o stat=,wchan:32= -p "$WESTON_PID" || echo ended);" \
             "the box is looked for from byte ${PROTOCOL_FROM:-?} of its protocol log"
        echo "- every toplevel title in that log, at its byte offset:"
        grep -bo 'set_title("[^"]*")' "$WESTON_PROTOCOL" | tail -n 5
        for file in "$WESTON_LOG" "$WESTON_PROTOCOL"; do tail_of "$file"; done
    elif [[ $DISPLAY_SERVER == xvfb ]]; then
        echo "- Xvfb ($XVFB_PID) on $DISPLAY: $(ps -o stat=,wchan:32= -p "$XVFB_PID" || echo ended)"
        echo "- its visible windows: $(xdotool search --onlyvisible --name . getwindowname %@ \
            2>&1 | paste -sd'|')"
    fi
    for file in "$TEST_TMP"/*.log; do [[ ! -f $file ]] || tail_of "$file"; done
    echo "--- end of why"
}

# give_up WHAT...: fails, saying WHAT, once describe_program has said what the program and its
# processes were doing.
give_up() {
    describe_program
    fail "$@"
}

# tail_of FILE: FILE's size and last lines, for describe_program.
tail_of() {
    [[ -f $1 ]] || { echo "- $1: not a file here"; return; }  # /dev/full reads without end
    echo "- $1, $(stat -c %s "$1" 2>/dev/null || echo missing) bytes, ends:"
    tail -n 15 "$1" 2>/dev/null | cut -c 1-300 | sed 's/^/    /'
}

# The program's own bound on the box: past BOX_LIMIT_MS after the measurement's end it gives up on
# the box and prints the line, saying its process "did not show it in time". How soon the box comes
# is the benchmark's figure (bench/dialog_cost.py), never a test's: with every processor busy, a box
# that comes in tens of milliseconds on a quiet machine took seconds (7.4 s from the start beside
# stress-ng --cpu 4 with a VM at nice -10 above it).
BOX_LIMIT_MS=5000
LATE_BOX_WHY="did not show it in time"
# RealtimeKit's budget: the program gives the whole exchange on the system bus this long.
EXCHANGE_MS=500
# What a test allows beyond the program's own bounds on a run with no box (--print, or no
# display): starting and ending the program and its sleeps ending late, with every processor
# busy twice over and more. Beside stress-ng --cpu 4 with a VM at nice -10 above it (load average
# 19), a run as nobody whose system bus never answered took 2.25 s beyond the measurement and the
# exchange. Still short of what a wait with no bound of its own takes: D-Bus's 25 s for a call,
# a silent resolver's 10 s.
PRINT_MARGIN_MS=7000
# The most a test waits for the program, from its start, on a machine with every processor busy
# twice over and more: the measurement and the program's bound on the box, and a margin for
# what neither bounds there, the program's and its box's process's start, the measurement's
# sleeps ending late, and the program's ending.
LOADED_MARGIN_MS=15000
PROGRAM_BOUND_MS=$((MEASUREMENT_MS + BOX_LIMIT_MS + LOADED_MARGIN_MS))
# Runs a test that must see the box gives the program: where it gave up on a box that came later
# than it waits for one (a loaded machine), the run is taken again. A box that never comes in
# time fails every run.
BOX_TRIES=3

# measuring PID: whether PID's main thread is in one of the measurement's timed sleeps (its
# system call clock_nanosleep, or nanosleep, which is one). The program settles its scheduling
# before it measures, so from then on what it has is what it measures with.
measuring() {
    local call
    read -r call _ 2>/dev/null <"/proc/$1/syscall" && [[ $call == 230 || $call == 35 ]]
}

# box_up: whether the box of the program started last is up. On weston, a toplevel titled
# "CPU info" has drawn its first frame since the start (a buffer attached after the title); on
# X, a visible window is named exactly "CPU info", which WINDOW is then set to.
box_up() {
    if [[ $DISPLAY_SERVER == weston ]]; then
        tail -c "+$PROTOCOL_FROM" "$WESTON_PROTOCOL" | awk '/set_title\("CPU info"\)/ {titled = 1}
            titled && /wl_surface@[0-9]+\.attach\(wl_buffer/ {found = 1} END {exit !found}'
    else
        WINDOW=$(xdotool search --onlyvisible --name '^CPU info$' 2>/dev/null | head -n 1)
        [[ -n $WINDOW ]]
    fi
}

# await_box [LIMIT_MS]: waits until the box is up, the program has ended, or LIMIT_MS (unless
# told, PROGRAM_BOUND_MS) have passed since start_program; sets BOX_SHOWN (1 or 0), WINDOW (on
# X, where it is up) and ELAPSED_MS (since start_program). Looks every 20 ms (xdotool's own
# --sync looks every half second).
await_box() {
    local limit_ms=${1:-$PROGRAM_BOUND_MS}
    BOX_SHOWN=0
    WINDOW=""
    while kill -0 "$PROGRAM_PID" 2>/dev/null && (($(now_ms) - START_MS < limit_ms)); do
        if box_up; then
            BOX_SHOWN=1
            break
        fi
        sleep 0.02
    done
    ELAPSED_MS=$(($(now_ms) - START_MS))
}

# show_box_in_tries CASE STDOUT STDERR COMMAND...: for a test that must see the box. Starts the
# program (start_program) until its box is up, up to BOX_TRIES runs: a run in which the program
# gave up on the box, having said why (and printed the line), is taken again; anything else that
# is not the box, or no end within the program's bound, fails naming CASE. Sets what await_box
# sets. Functions before_box_try and box_try_started, where the test has them, run before each
# run and as soon as it has started.
show_box_in_tries() {
    local case=$1 output=$2 errors=$3 try
    shift 3
    for try in $(seq "$BOX_TRIES"); do
        ! declare -F before_box_try >/dev/null || before_box_try
        start_program "$output" "$errors" "$@"
        ! declare -F box_try_started >/dev/null || box_try_started
        await_box
        ((BOX_SHOWN)) && return 0
        ! kill -0 "$PROGRAM_PID" 2>/dev/null \
            || give_up "$case: neither a box nor an end within $PROGRAM_BOUND_MS ms of the start"
        wait "$PROGRAM_PID"
        STATUS=$?
        # Its status is the printing's, which a test may make fail (an unwritable output).
        grep -q "$LATE_BOX_WHY" "$errors" \
            || fail "$case: no box; status $STATUS after $ELAPSED_MS ms: $(cat "$errors")"
        echo "$case: run $try of $BOX_TRIES: the box came later than the program waits for it;" \
             "it printed the line after $ELAPSED_MS ms, saying so"
    done
    fail "$case: in $BOX_TRIES runs the box never came within the program's bound of" \
         "$BOX_LIMIT_MS ms after the measurement"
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

# dismiss_box_if_shown [LIMIT_MS]: for cases on X where a box and a printed line are both right.
# Waits as await_box does; where a box came, sets WINDOW and dismisses it with Return. WINDOW is
# empty where none came.
dismiss_box_if_shown() {
    await_box "$@"
    [[ -z $WINDOW ]] || press_on_box Return
}

# end_program WHAT [SECONDS]: waits, 20 s unless told, for the program to end; sets STATUS.
end_program() {
    timeout "${2:-20}" tail --pid="$PROGRAM_PID" -f /dev/null \
        || give_up "the program did not end ($1)"
    wait "$PROGRAM_PID"
    STATUS=$?
}

# end_in_bound WHAT: waits for a program that may give up on its box until PROGRAM_BOUND_MS
# after its start; sets STATUS.
end_in_bound() {
    local left_s=$(((PROGRAM_BOUND_MS - ($(now_ms) - START_MS) + 999) / 1000))
    ((left_s > 0)) || left_s=1
    end_program "$1: no end within $PROGRAM_BOUND_MS ms of its start" "$left_s"
}

# expect_report_line FILE WHAT: FILE holds exactly the report line and its newline.
expect_report_line() {
    local line
    line=$(cat "$1"; echo .)  # keeps the final newline in view
    [[ ${line%.} =~ ${REPORT_LINE%$}$'\n'$ ]] \
        || fail "$2: output is not exactly the report line: $(od -c "$1" | head -n 3)"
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
    [[ -z $(errors_beyond_seatless "$1") ]] \
        || fail "$2: wrote to standard error: $(errors_beyond_seatless "$1")"
}
