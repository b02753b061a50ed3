#!/usr/bin/env bash
# What the package takes on a system with nothing installed, without recommended packages (a
# server, a container): only what apt itself depends on (libc, libstdc++, libgcc-s, libsystemd0
# and theirs), none of the desktop. apt-get -s reads the local package lists; no network.
# Usage: minimal_install_test.sh BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
deb=$(build_package "$1") || exit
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
[[ $ours == *cpureport* ]] || fail "apt-get -s does not install the package: $(cat "$TEST_TMP/apt.err")"
beyond=$(comm -23 <(grep -vx cpureport <<<"$ours") <(echo "$apts_own") | xargs)
echo "the package takes $(wc -l <<<"$ours") packages: $(xargs <<<"$ours")"
echo "apt itself takes $(wc -l <<<"$apts_own")"
[[ -z $beyond ]] || fail "beyond what apt itself needs, the package takes: $beyond"
