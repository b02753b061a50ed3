#!/usr/bin/env bash
# The private RealtimeKit bus that the RealtimeKit test and the benchmark share skips only where
# root or the packages are missing. A daemon that does not start as root is a failure, which
# says which daemon and shows its log: rtkit-daemon given an option it does not know, and
# polkitd, which runs as its own user, where the bus's socket sits in a folder only root enters.
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"

# expect_failure NAME PARENT_MODE PATTERN [rtkit-daemon options...]: starts the bus in a folder
# under one of PARENT_MODE; it must report a failure matching PATTERN, and end with non-zero.
expect_failure() {
    local name=$1 mode=$2 pattern=$3 parent dir status reason
    shift 3
    parent=$(mktemp -d "$TEST_TMP/case.XXXX") && chmod "$mode" "$parent"
    dir="$parent/bus" && mkdir "$dir"
    timeout 60 bash "$(dirname "$0")/../../lib/realtime_kit_bus.sh" "$dir" \
        org.freedesktop.RealtimeKit1. "$@" </dev/null >/dev/null 2>&1
    status=$?
    if [[ -e $dir/skipped ]]; then
        ((EUID != 0)) || [[ $(cat "$dir/skipped") != *"needs root"* ]] \
            || fail "$name: skipped as root for want of root: $(cat "$dir/skipped")"
        skip "$(cat "$dir/skipped")"
    fi
    [[ -e $dir/failed ]] || fail "$name: no failure reported (status $status)"
    reason=$(cat "$dir/failed")
    echo "$name: $reason"
    [[ $status -ne 0 ]] || fail "$name: ended with status 0"
    [[ $reason == $pattern ]] || fail "$name: the report does not name the daemon with its log"
}

chmod 755 "$TEST_TMP"
expect_failure "an option rtkit-daemon does not know" 755 \
    "rtkit-daemon did not start, as root; its log: "*"--no-such-option"* --no-such-option
expect_failure "a socket polkitd's user cannot reach" 700 \
    "polkitd did not start, as root; its log: "*"Permission denied"*
