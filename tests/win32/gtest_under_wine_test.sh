#!/usr/bin/env bash
# The Windows unit tests pass only on GoogleTest's own word: gtest_under_wine.sh, given stand-in
# Wine wrappers that print what a run might and end as it might, passes, skips or fails.
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
runner="$(dirname "$0")/gtest_under_wine.sh"

# case NAME EXPECTED_STATUS WRAPPER_STATUS OUTPUT: the runner's status, given a wrapper that
# prints OUTPUT (with Windows line ends, as Wine's console gives them) and ends with its status.
failures=0
case_() {
    local name=$1 expected=$2 wrapper="$TEST_TMP/wine-run.sh" status
    printf '%s' "$4" | sed 's/$/\r/' >"$TEST_TMP/says"
    printf '#!/bin/sh\ncat %q\nexit %d\n' "$TEST_TMP/says" "$3" >"$wrapper"
    chmod +x "$wrapper"
    bash "$runner" "$wrapper" program.exe >"$TEST_TMP/log" 2>&1
    status=$?
    if [[ $status -ne $expected ]]; then
        echo "FAIL: $name: status $status, expected $expected; it said: $(cat "$TEST_TMP/log")" >&2
        failures=$((failures + 1))
    else
        echo "$name: status $status"
    fi
}
PASSED=$'[==========] 12 tests from 5 test suites ran.\n[  PASSED  ] 12 tests.\n'
case_ "GoogleTest passed 12 cases" 0 0 "$PASSED"
case_ "one case, one passed" 0 0 $'[  PASSED  ] 1 test.\n'
case_ "the wrapper skips, with status 0" 1 0 $'SKIP: no Wine here\n'
case_ "the wrapper skips, with the skip code" "$SKIPPED" "$SKIPPED" $'SKIP: no Wine here\n'
case_ "the skip code without a reason" 1 "$SKIPPED" ""
case_ "nothing at all, status 0" 1 0 ""
case_ "GoogleTest ran no case" 1 0 $'[  PASSED  ] 0 tests.\n'
case_ "passed line, yet a failed status" 1 1 "$PASSED"
case_ "a failed case beside the passed ones" 1 0 "$PASSED"$'[  FAILED  ] 1 test, listed below:\n'
((failures == 0)) || fail "$failures cases ended otherwise"
