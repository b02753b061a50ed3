#!/usr/bin/env bash
# The release artifacts rebuild byte for byte. Two clean builds of the same sources, as a user
# makes them (a fresh copy, a preset, the package target), in different folders, at different
# times, under different umasks and time zones, give the same .deb, .zip and .exe; their time
# stamps are the last commit's date (the changelog's, for sources that are not a git checkout).
# Usage: reproducible_test.sh SOURCE_DIR
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source_dir=$(realpath "$1")

command -v i686-w64-mingw32-g++ >/dev/null \
    || skip "no mingw-w64 cross compiler here, so the Windows artifacts cannot be built"
ARTIFACTS=(build/linux/cpureport_*_amd64.deb build/win32/cpureport-*-win32.zip
           build/win32/cpureport.exe)

from_git=0
[[ $(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) == "$source_dir" ]] && from_git=1

# copy_sources DEST: from a git checkout a clone, with the tracked files of the working tree
# laid over it, so that changes not yet committed are built too; else a copy, build folder aside.
copy_sources() {
    if ((from_git)); then
        git clone --quiet "$source_dir" "$1" || fail "git clone failed"
        (cd "$source_dir" \
            && git ls-files -z | tar --null -T - --ignore-failed-read -cf - 2>/dev/null) \
            | tar -xf - -C "$1" || fail "could not lay the working tree over the clone"
    else
        mkdir -p "$1"
        (cd "$source_dir" && tar --exclude=./build -cf - .) | tar -xf - -C "$1" \
            || fail "could not copy the sources"
    fi
}

# build_release DIR UMASK TZ: both programs and their packages, as the README says. The
# caller's SOURCE_DATE_EPOCH is dropped: the build must find the date itself.
build_release() {
    local log="$1.log"
    (
        umask "$2"
        cd "$1" || exit 1
        for preset in linux win32; do
            env -u SOURCE_DATE_EPOCH TZ="$3" cmake --preset "$preset" -DBUILD_TESTING=OFF \
                && env -u SOURCE_DATE_EPOCH TZ="$3" \
                       cmake --build --preset "$preset" --target package \
                || exit 1
        done
    ) >"$log" 2>&1 || { tail -n 30 "$log" >&2; fail "the build in $1 failed"; }
    echo "built in $1 (umask $2, TZ $3) at $(date -u +%T)"
}

first="$TEST_TMP/first" second="$TEST_TMP/second/somewhere/deeper"
copy_sources "$first"
build_release "$first" 022 UTC
copy_sources "$second"
build_release "$second" 077 Pacific/Auckland

status=0
for pattern in "${ARTIFACTS[@]}"; do
    one=$(cd "$first" && echo $pattern) two=$(cd "$second" && echo $pattern)
    [[ -f $first/$one && -f $second/$two ]] || fail "no $pattern in one of the builds"
    sha256sum "$first/$one" "$second/$two" | sed "s|$TEST_TMP/||"
    cmp -s "$first/$one" "$second/$two" \
        || { echo "FAIL: $one differs between the builds" >&2; status=1; }
done
((status == 0)) || exit 1

# Every time stamp in the packages is the sources' date.
if ((from_git)); then
    epoch=$(git -C "$first" log -1 --format=%ct)
else
    dated=$(sed -n 's/^ -- .*>  //p' "$first/packaging/linux/changelog" | head -n 1)
    epoch=$(date -u -d "$dated" +%s)
fi
expected=$(date -u -d "@$epoch" '+%F %T')
deb=$(cd "$first" && echo ${ARTIFACTS[0]})
stamps=$(dpkg-deb --fsys-tarfile "$first/$deb" | TZ=UTC tar -tv --full-time \
         | awk '{print $4, $5}' | sort -u)
zip=$(cd "$first" && echo ${ARTIFACTS[1]})
zip_stamps=$(/usr/bin/python3 -c 'import sys, zipfile
print(" ".join(sorted({"%04d-%02d-%02d %02d:%02d:%02d" % i.date_time
                       for i in zipfile.ZipFile(sys.argv[1]).infolist()})))' "$first/$zip")
echo "time stamps: .deb $stamps; .zip $zip_stamps; the sources' date $expected"
[[ $stamps == "$expected" ]] || fail "the .deb's time stamps are not the sources' date"
# MS-DOS times count in steps of two seconds.
[[ $zip_stamps == "$(date -u -d "@$((epoch - epoch % 2))" '+%F %T')" ]] \
    || fail "the .zip's time stamps are not the sources' date"
