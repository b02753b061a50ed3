#!/usr/bin/env bash
# The Debian package holds the program and its desktop entry, and its dependencies were worked
# out from the binary. Usage: package_test.sh BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
build_dir=$1
out="$TEST_TMP"

build_package "$build_dir" "$out"
deb=$(ls "$out"/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
contents=$(dpkg-deb -c "$deb")
echo "$(basename "$deb"): Depends: $depends"
[[ $depends == *libgtk-3-0* && $depends == *libc6* ]] || fail "dependencies not read off the binary"
grep -q '\./usr/bin/cpureport$' <<<"$contents" || fail "no usr/bin/cpureport"
grep -q '\./usr/share/applications/cpureport.desktop$' <<<"$contents" || fail "no desktop entry"
