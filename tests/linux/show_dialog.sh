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

# find_x11_box [SECONDS]: waits, 20 s unless told, for a visible X window named exactly
# "CPU info"; sets WINDOW and ELAPSED_MS (since start_program), or fails.
find_x11_box() {
    WINDOW=$(timeout "${1:-20}" xdotool search --sync --onlyvisible --name '^CPU info$' | head -n 1)
    ELAPSED_MS=$(($(now_ms) - START_MS))
    [[ -n $WINDOW ]] || fail "no window named 'CPU info' appeared within ${1:-20} s"
}

# press_on_box KEY: presses KEY on the box found.
press_on_box() {
    xdotool windowfocus --sync "$WINDOW" key "$1"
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

# expect_quiet FILE WHAT: FILE, the program's standard error, holds nothing of the program's
# own (weston's seatless criticals aside, see errors_beyond_seatless).
expect_quiet() {
    [[ -z $(errors_beyond_seatless "$1") ]] || fail "$2: wrote to standard error: $(errors_beyond_seatless "$1")"
}
