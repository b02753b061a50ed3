#!/usr/bin/env bash
# The package for Windows is a zip holding the program. Usage: package_test.sh BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
build_dir=$1
out="$TEST_TMP"

build_package "$build_dir" "$out"
zip=$(ls "$out"/*.zip)
contents=$(cmake -E tar tf "$zip")
echo "$(basename "$zip"): $contents"
grep -q '/cpureport\.exe$' <<<"$contents" || fail "no cpureport.exe in the zip"
