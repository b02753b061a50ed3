#!/usr/bin/env bash
# --help and --version are answered at once, without measuring, with status 0; an option said
# twice counts once; any other command line gets one line on standard error that points to
# --help, showing what was refused without its control characters, and status 2. Into a pipe
# whose reader is gone, the text is lost: one line on standard error says so, and status 255.
# Usage: command_line_test.sh PROGRAM VERSION
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
program=$1 version=$2
output="$TEST_TMP/output" errors="$TEST_TMP/errors"

# Without measuring: where strace may trace, the program makes no sleep, which a measurement
# would; elsewhere it ends sooner than a measurement could (a proxy that a loaded machine can
# fool: a start alone took 2959 ms beside stress-ng and other suites).
SLEPT="$TEST_TMP/sleeps"
TRACE_SLEEPS=()
strace -f --seccomp-bpf -qq -o /dev/null true 2>/dev/null \
    && TRACE_SLEEPS=(strace -f --seccomp-bpf -qq -e trace=clock_nanosleep,nanosleep -e signal=none
                     -o "$SLEPT")

# check_case STATUS FIRST_LINE_PATTERN ARGUMENT...: without a display, so that a measurement
# started by mistake would print its report line.
check_case() {
    local expected=$1 pattern=$2
    shift 2
    local shown="cpureport ${*@Q}" start elapsed status
    start=$(now_ms)
    without_display "${TRACE_SLEEPS[@]}" "$program" "$@" >"$output" 2>"$errors"
    status=$?
    elapsed=$(($(now_ms) - start))
    echo "$shown: status $status, ${elapsed} ms; stderr: $(cat "$errors")"
    [[ $status -eq $expected ]] || fail "$shown: exit status $status, expected $expected"
    if ((${#TRACE_SLEEPS[@]} > 0)); then
        [[ ! -s $SLEPT ]] || fail "$shown: slept, as a measurement does: $(head -n 2 "$SLEPT")"
    else
        ((elapsed < MEASUREMENT_MS)) || fail "$shown: took ${elapsed} ms, as long as a measurement"
    fi
    ! grep -Eq "$REPORT_LINE" "$output" || fail "$shown: printed a report"
    if ((expected == 0)); then
        [[ $(head -n 1 "$output") =~ $pattern ]] \
            || fail "$shown: first line is '$(head -n 1 "$output")'"
        [[ ! -s $errors ]] || fail "$shown: wrote to standard error"
    else
        [[ ! -s $output ]] || fail "$shown: wrote to standard output"
        [[ $(wc -l <"$errors") -eq 1 ]] || fail "$shown: expected one line on standard error"
        grep -q -- "'cpureport --help'" "$errors" || fail "$shown: does not point to --help"
        ! tr -d '\n' <"$errors" | grep -q '[[:cntrl:]]' \
            || fail "$shown: echoes a control character to the terminal"
    fi
}

#          status  first line of standard output   arguments
check_case 0       '^Usage: cpureport '             --help
check_case 0       "^cpureport ${version//./\\.}\$" --version
check_case 0       '^Usage: cpureport '             --help --help
check_case 0       "^cpureport ${version//./\\.}\$" --version --version
check_case 2       ''                               --bogus
check_case 2       ''                               -h
check_case 2       ''                               report
check_case 2       ''                               ''
check_case 2       ''                               $'\e]0;pwned\a'
check_case 2       ''                               --print $'--\r--verbose'
check_case 2       ''                               --help --version
check_case 2       ''                               --version extra
check_case 2       ''                               --print extra
check_case 2       ''                               --print --help
# After "--" nothing is an option, and the program takes no operand.
check_case 2       ''                               -- --print
check_case 2       ''                               -- --
check_case 2       ''                               -- report
check_case 2       ''                               --print -- extra
check_case 2       ''                               --verbose --help
check_case 2       ''                               --help --help --print
check_case 0       '^Usage: cpureport '             --help --

# --help names every option the program takes.
for option in --print --verbose --help --version; do
    grep -q -- "^ *$option " <(without_display "$program" --help) \
        || fail "--help does not name $option"
done

# check_reader_gone ARGUMENT: standard output is a pipe that nobody reads any more, as in
# `cpureport --help | true` once true has ended. A FIFO opened read-write stands in for the
# reader while the writing end opens; closing it leaves the writer alone.
mkfifo "$TEST_TMP/pipe"
check_reader_gone() {
    local shown="cpureport $1 | (reader gone)" status
    exec {reader}<>"$TEST_TMP/pipe" {writer}>"$TEST_TMP/pipe"
    exec {reader}<&-
    without_display "$program" "$1" >&"$writer" 2>"$errors"
    status=$?
    exec {writer}>&-
    echo "$shown: status $status; stderr: $(cat "$errors")"
    [[ $status -eq 255 ]] || fail "$shown: exit status $status, expected 255"
    [[ $(wc -l <"$errors") -eq 1 ]] || fail "$shown: expected one line on standard error"
    grep -q 'standard output: Broken pipe$' "$errors" \
        || fail "$shown: standard error does not say why"
}
check_reader_gone --help
check_reader_gone --version
check_reader_gone --print

# --verbose, with --print in either order, and each said twice: the line on standard output as
# always, and after the measurement, on standard error, the scheduling the run got and each
# sleep's lateness, ending with the lateness in all (the word itself, where the figure may have
# moved).
for arguments in "--verbose --print" "--print --verbose" "--print --verbose --print --verbose"; do
    shown="cpureport $arguments"
    # shellcheck disable=SC2086  # words without spaces
    without_display "$program" $arguments >"$output" 2>"$errors"
    status=$?
    echo "$shown: status $status; stdout: $(cat "$output"); stderr: $(cat "$errors")"
    [[ $status -eq 0 ]] || fail "$shown: exit status $status, expected 0"
    grep -Eq "$REPORT_LINE" "$output" || fail "$shown: no report line"
    grep -Eq '^cpureport: scheduling: SCHED_[A-Z]+' "$errors" || fail "$shown: no scheduling"
    sleeps=$(grep -Ec '^cpureport: sleep [1-5] of 500 ms: ended [0-9.]+ ms late' "$errors")
    ((sleeps == 5)) \
        || fail "$shown: not five sleeps' lateness"
    tail -n 1 "$errors" | grep -Eq "^cpureport: the sleeps ended [0-9.]+ ms late in all" \
        || fail "$shown: does not end with the lateness in all"
done

# Nothing of it during the measurement: a line written then would lengthen the interval
# measured. Standard error is read line by line as it comes, each stamped with the time.
mkfifo "$TEST_TMP/errors.fifo"
while IFS= read -r line; do echo "$(now_ms) $line"; done \
    <"$TEST_TMP/errors.fifo" >"$TEST_TMP/stamped" &
stamper=$!
start=$(now_ms)
without_display "$program" --print --verbose >"$output" 2>"$TEST_TMP/errors.fifo"
wait "$stamper"
first_ms=$(($(head -n 1 "$TEST_TMP/stamped" | cut -d ' ' -f 1) - start))
echo "--verbose: its first line came $first_ms ms after the start"
((first_ms >= MEASUREMENT_MS)) \
    || fail "--verbose: a line came $first_ms ms after the start, inside the measurement"
