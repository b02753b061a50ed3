#!/usr/bin/env bash
# Without a display the report is one line on standard output, after the whole measurement,
# and the exit status is 0, what the box returns when it cannot be shown.
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
program=$1
output="$TEST_TMP/output" errors="$TEST_TMP/errors"

start=$(now_ms)
without_display "$program" >"$output" 2>"$errors"
status=$?
elapsed=$(($(now_ms) - start))

line=$(head -n 1 "$output")
echo "output: $line (status $status, ${elapsed} ms)"
[[ $status -eq 0 ]] || fail "exit status $status, expected 0"
[[ $line =~ ^.{12}\ at\ [0-9]+\ MHz$ ]] || fail "line has the wrong shape"
# Byte for byte: that line and its newline, nothing before or after.
cmp -s "$output" <(printf '%s\n' "$line") || fail "output is not exactly one line: $(od -c "$output")"
((elapsed >= 2500)) || fail "took ${elapsed} ms, less than the 2.5 s of measuring"
[[ ! -s $errors ]] || fail "wrote to standard error: $(cat "$errors")"
