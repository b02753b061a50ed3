#!/usr/bin/env bash
# When the report can neither be shown nor written, the program says so on standard error and
# ends with a status that is neither success (0) nor OK (1): without a display, and with --print.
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
