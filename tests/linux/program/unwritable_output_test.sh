#!/usr/bin/env bash
# When the report can neither be shown nor written, the program says so on standard error and
# ends with a status that is neither success (0) nor OK (1): without a display, and with --print;
# and so where standard output is a file at its size limit.
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
program=$1
errors="$TEST_TMP/errors"

for arguments in "" "--print"; do
    shown="cpureport${arguments:+ $arguments} >/dev/full"
    # shellcheck disable=SC2086  # no argument, or one without spaces
    without_display "$program" $arguments >/dev/full 2>"$errors"
    status=$?
    echo "$shown: status $status, standard error: $(cat "$errors")"
    [[ $status -ne 0 && $status -ne 1 ]] || fail "$shown: exit status $status hides the lost report"
    [[ $(without_late_word "$errors" | wc -l) -eq 1 ]] \
        || fail "$shown: expected one line on standard error"
    grep -q "could not write the report" "$errors" \
        || fail "$shown: standard error does not say what failed"
done

# A file at its size limit (prlimit --fsize): the write fails, and SIGXFSZ, which would end the
# program unheard with the line cut short, must not. Standard output to such a file loses the
# line: said, with status 255. Standard error to one loses only the notes: the line is printed.
# Standard error goes through a pipe, out of the limit's reach.
limited=(prlimit --fsize=10 -- "$program" --print)
without_display "${limited[@]}" 2>&1 >"$TEST_TMP/output" | cat >"$errors"
status=${PIPESTATUS[0]}
echo "${limited[*]} >file: status $status, standard output: $(cat "$TEST_TMP/output")," \
     "standard error: $(cat "$errors")"
((status == 255)) || fail "${limited[*]} >file: exit status $status, expected 255"
grep -q "could not write the report to standard output: File too large" "$errors" \
    || fail "${limited[*]} >file: standard error does not say what failed and why"

limited=(prlimit --fsize=0 -- "$program" --print --verbose)
without_display "${limited[@]}" 2>"$errors" | cat >"$TEST_TMP/output"
status=${PIPESTATUS[0]}
echo "${limited[*]} 2>file | cat: status $status, standard output: $(cat "$TEST_TMP/output")"
((status == 0)) || fail "${limited[*]} 2>file | cat: exit status $status, expected 0"
grep -Eq "$REPORT_LINE" "$TEST_TMP/output" \
    || fail "${limited[*]} 2>file | cat: the line was lost to standard error's limit"
