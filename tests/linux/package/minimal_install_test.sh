#!/usr/bin/env bash
# What the package takes on a system with nothing installed, without recommended packages (a
# server, a container): only what apt itself depends on (libc, libstdc++, libgcc-s, libsystemd0
# and theirs), none of the desktop. apt-get -s reads the local package lists; no network. What
# the program opens itself, libsystemd for RealtimeKit, it must open by a name those packages
# ship (libsystemd0 ships libsystemd.so.0; libsystemd.so is libsystemd-dev's), and it loads.
# Usage: minimal_install_test.sh BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
deb=$(tested_package "$1") || exit
# Without the installed packages' status, so that only the lists can answer.
apt-cache -o Dir::State::status=/dev/null show apt >/dev/null 2>&1 \
    || skip "apt has no package lists here (apt-get update)"

# would_install ARGUMENT...: the packages apt-get install would take from nothing, sorted.
would_install() {
    apt-get -s -o Dir::State::status=/dev/null -o Debug::NoLocking=1 install \
        --no-install-recommends "$@" 2>"$TEST_TMP/apt.err" | awk '/^Inst / {print $2}' | sort -u
}
apts_own=$(would_install apt)
ours=$(would_install "$deb")
[[ -n $apts_own ]] || fail "apt-get -s installs nothing for apt: $(cat "$TEST_TMP/apt.err")"
[[ $ours == *cpureport* ]] \
    || fail "apt-get -s does not install the package: $(cat "$TEST_TMP/apt.err")"
beyond=$(comm -23 <(grep -vx cpureport <<<"$ours") <(echo "$apts_own") | xargs)
echo "the package takes $(wc -l <<<"$ours") packages: $(xargs <<<"$ours")"
echo "apt itself takes $(wc -l <<<"$apts_own")"
[[ -z $beyond ]] || fail "beyond what apt itself needs, the package takes: $beyond"

# The libraries the program opens itself (dlopen), as a user without the right to real-time
# asks RealtimeKit for it: each by a name a package of the minimal install ships, and loaded.
log_dir="$TEST_TMP/loader-log"
as_user=() program=$1/cpureport
if ((EUID == 0)); then
    program_for_nobody "$program"
    as_user=("${AS_NOBODY[@]}") program=$NOBODY_PROGRAM
fi
mkdir -m 777 "$log_dir"
# The loader's log is written by the user the program runs as.
timeout -k 5 60 "${NO_DISPLAY[@]}" "${as_user[@]}" \
    env LD_DEBUG=files LD_DEBUG_OUTPUT="$log_dir/log" prlimit --rtprio=0 "$program" --print \
    >/dev/null 2>"$TEST_TMP/errors" \
    || fail "the program failed, or ran past 60 s: $(cat "$TEST_TMP/errors")"
opened=$(grep -ho 'file=[^ ]* \[0\]; *dynamically loaded by' "$log_dir"/log.* \
         | sed 's/^file=\([^ ]*\) .*/\1/' | sort -u)
echo "the program opened itself: $(xargs <<<"$opened")"
grep -qx 'libsystemd\.so[.0-9]*' <<<"$opened" || fail "libsystemd was not opened for RealtimeKit"
architecture=$(dpkg --print-architecture)
for name in $opened; do
    grep -hq "file=$name \[0\]; *generating link map" "$log_dir"/log.* \
        || fail "$name, opened by the program, did not load"
    shipped_by=$(dpkg -S "*/$name" 2>/dev/null \
                 | sed -n "s/^\([^:]*\):$architecture: .*/\1/p" | sort -u)
    grep -qxF -f <(echo "$ours") <<<"$shipped_by" \
        || fail "$name, which the program opens, is not in the minimal install's packages" \
                "but in: ${shipped_by:-none installed here}"
done
