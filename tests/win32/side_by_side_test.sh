#!/usr/bin/env bash
# The Windows program under Wine against the Linux program, on the one machine that runs Wine for
# the tests (this host, or the session's VM, in one boot): three runs of each, taking turns, so
# that both measure the same counter against the same kernel's clock. The Linux program is the
# reference, being exact against the kernel's own calibration of the counter. The Windows
# program's median must be within 1 MHz of the Linux program's, and none of its runs more than
# 3 MHz off it: a wait that overslept by 1 ms of its 500 would read 0.2 % high, 4 MHz at 2 GHz.
# Usage: side_by_side_test.sh WINE_RUN PROGRAM LINUX_PROGRAM WORK_DIR
# WORK_DIR is in the build's folder, which the VM shares: the Linux program runs from a copy
# there, since the VM sees the host's /tmp, where a private clone may live, as empty.
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
source "$(dirname "$0")/show_box.sh"
run=$1 program=$2 linux=$3 work=$4
ROUNDS=3
MEDIAN_OFF_MAX=1
RUN_OFF_MAX=3
if reason=$("$run" --why-not); then skip "$reason"; fi
# Built by the other preset of the same tree (scripts/test.sh builds it first).
[[ -x $linux ]] || skip "the Linux program is not built at $linux (cmake --build --preset linux)"
mkdir -p "$work" && cp "$linux" "$work/cpureport" || fail "could not copy $linux into $work"

REPORT='^(.{12}) at ([0-9]+) MHz$'

median() {
    printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"
}

linux_rates=() exe_rates=()
for round in $(seq "$ROUNDS"); do
    line=$(timeout 300 "$run" "$work/cpureport" --print 2>"$TEST_TMP/linux.err")
    status=$?
    [[ $status -eq 0 && $line =~ $REPORT ]] \
        || { cat "$TEST_TMP/linux.err"; fail "round $round: the Linux program gave '$line', status $status"; }
    linux_rates+=("${BASH_REMATCH[2]}")

    trace="$TEST_TMP/trace.$round"
    WINEDEBUG=-all,+msgbox show_box "$run" "$program" "$trace"
    text=$(awk '/:trace:msgbox:MSGBOX_OnInit/ {seen = 1}
                seen && /L".*"$/ {sub(/.*L"/, ""); sub(/"$/, ""); print; exit}' "$trace")
    [[ $text =~ $REPORT ]] || { show_trace "$trace"; fail "round $round: the box says '$text'"; }
    exe_rates+=("${BASH_REMATCH[2]}")
    echo "round $round: Linux program ${linux_rates[-1]} MHz, Windows program under Wine" \
         "${exe_rates[-1]} MHz"
done

reference=$(median "${linux_rates[@]}")
exe=$(median "${exe_rates[@]}")
echo "medians: Linux program $reference MHz, Windows program $exe MHz"
off=$((exe - reference))
((${off#-} <= MEDIAN_OFF_MAX)) \
    || fail "the Windows program's median, $exe MHz, is $off MHz off the Linux program's, $reference"
for rate in "${exe_rates[@]}"; do
    off=$((rate - reference))
    ((${off#-} <= RUN_OFF_MAX)) \
        || fail "a Windows run read $rate MHz, $off MHz off the Linux program's median, $reference"
done
