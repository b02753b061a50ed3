#!/usr/bin/env bash
# Makes the build's Debian package once, with CPack, for the package tests that read it (a ctest
# fixture): each making its own took a minute of a loaded machine, three times over.
# Usage: package_build_test.sh BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
out=$(tested_package_dir "$1")
rm -rf "$out"
deb=$(build_package "$1") || exit
[[ $(wc -l <<<"$deb") -eq 1 && $deb == *.deb ]] || fail "cpack made not one .deb but: $deb"
mkdir -p "$out" && cp "$deb" "$out/" || fail "could not keep the package in $out"
echo "made $(basename "$deb") for the package tests"
