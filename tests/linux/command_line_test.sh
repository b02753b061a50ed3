#!/usr/bin/env bash
# --help and --version are answered at once, without measuring, with status 0; any other
# command line gets one line on standard error that points to --help, and status 2.
# Usage: command_line_test.sh PROGRAM VERSION
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
program=$1 version=$2
output="$TEST_TMP/output" errors="$TEST_TMP/errors"

# check_case STATUS FIRST_LINE_PATTERN ARGUMENT...: without a display, so that a measurement
# started by mistake would print its report line.
check_case() {
    local expected=$1 pattern=$2
    shift 2
    local shown="cpureport ${*@Q}" start elapsed status
    start=$(now_ms)
    without_display "$program" "$@" >"$output" 2>"$errors"
    status=$?
    elapsed=$(($(now_ms) - start))
    echo "$shown: status $status, ${elapsed} ms; stderr: $(cat "$errors")"
    [[ $status -eq $expected ]] || fail "$shown: exit status $status, expected $expected"
    ((elapsed < 2500)) || fail "$shown: took ${elapsed} ms, as long as a measurement"
    ! grep -Eq '^.{12} at [0-9]+ MHz$' "$output" || fail "$shown: printed a report"
    if ((expected == 0)); then
        [[ $(head -n 1 "$output") =~ $pattern ]] || fail "$shown: first line is '$(head -n 1 "$output")'"
        [[ ! -s $errors ]] || fail "$shown: wrote to standard error"
    else
        [[ ! -s $output ]] || fail "$shown: wrote to standard output"
        [[ $(wc -l <"$errors") -eq 1 ]] || fail "$shown: expected one line on standard error"
        grep -q -- "'cpureport --help'" "$errors" || fail "$shown: does not point to --help"
    fi
}

#          status  first line of standard output   arguments
check_case 0       '^Usage: cpureport '             --help
check_case 0       "^cpureport ${version//./\\.}\$" --version
check_case 2       ''                               --bogus
check_case 2       ''                               -h
check_case 2       ''                               report
check_case 2       ''                               ''
check_case 2       ''                               --help --version
check_case 2       ''                               --version extra
