#!/usr/bin/env bash
# Without a display the report is one line on standard output, after the whole measurement,
# and the exit status is 0, what the box returns when it cannot be shown.
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
program=$1
errors=$(mktemp)

start=$(now_ms)
output=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>"$errors")
status=$?
elapsed=$(($(now_ms) - start))

echo "output: $output (status $status, ${elapsed} ms)"
[[ $status -eq 0 ]] || fail "exit status $status, expected 0"
[[ $(printf '%s\n' "$output" | wc -l) -eq 1 ]] || fail "expected exactly one line"
[[ $output =~ ^.{12}\ at\ [0-9]+\ MHz$ ]] || fail "line has the wrong shape"
((elapsed >= 2500)) || fail "took ${elapsed} ms, less than the 2.5 s of measuring"
[[ ! -s $errors ]] || fail "wrote to standard error: $(cat "$errors")"
