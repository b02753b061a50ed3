#!/usr/bin/env bash
# The package for Windows is a zip of one folder holding the program as built, LICENSE and a
# README.txt for this version, the two texts with Windows line ends.
# Usage: package_test.sh BUILD_DIR PROGRAM LICENSE VERSION
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
build_dir=$1 program=$2 license=$3 version=$4
zip=$(build_package "$build_dir") || exit
contents=$(cmake -E tar tf "$zip" | sort)
echo "$(basename "$zip"): $(paste -sd " " <<<"$contents")"
folder=${contents%%/*}
expected=$(printf "$folder/%s\n" LICENSE README.txt cpureport.exe)
[[ $contents == "$expected" ]] || fail "the zip holds $contents; expected $expected"

mkdir "$TEST_TMP/unpacked"
(cd "$TEST_TMP/unpacked" && cmake -E tar xf "$zip") || fail "could not unpack the zip"
unpacked="$TEST_TMP/unpacked/$folder"
cmp -s "$unpacked/cpureport.exe" "$program" || fail "its cpureport.exe is not the program built"
for text in LICENSE README.txt; do
    lf_ends=$(grep -c $'[^\r]$\|^$' "$unpacked/$text")
    ((lf_ends == 0)) || fail "$text: $lf_ends lines end without CR LF"
done
tr -d '\r' <"$unpacked/LICENSE" | cmp -s - "$license" || fail "its LICENSE is not the project's"
head -n 1 "$unpacked/README.txt" | grep -qx $'cpureport '"${version//./\\.}"$'\r' \
    || fail "README.txt does not begin with 'cpureport $version'"
! grep -q '@[A-Za-z_]*@' "$unpacked/README.txt" || fail "README.txt has a name left to fill in"
