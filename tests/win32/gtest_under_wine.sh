#!/usr/bin/env bash
# gtest_under_wine.sh WINE_RUN PROGRAM: runs a GoogleTest program built for Windows through the
# Wine wrapper, and passes only on GoogleTest's own word: its "[  PASSED  ] N tests." line with N
# above 0, no failed case, and status 0. The wrapper's skip (status 77, with the reason) is passed
# on as the test runner's skip; any other way the wrapper or Wine ends is a failure, whatever its
# status: a status of 0 alone proves nothing ran.
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
run=$1 program=$2
output="$TEST_TMP/output"

"$run" wine "$program" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
if ((status == SKIPPED)); then
    reason=$(sed -n 's/^SKIP: //p' "$output" | head -n 1)
    [[ -n $reason ]] || fail "status $SKIPPED (skipped) without a reason"
    exit "$SKIPPED"  # the wrapper's SKIP line above is the reason
fi
((status == 0)) || fail "exit status $status"
passed=$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\.\r\{0,1\}$/\1/p' "$output" \
         | tail -n 1)
[[ -n $passed ]] || fail "no GoogleTest passed line: no case is known to have run"
((passed > 0)) || fail "GoogleTest passed no case"
! grep -q '^\[  FAILED  \]' "$output" || fail "a case failed"
