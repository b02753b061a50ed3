#!/usr/bin/env bash
# The Windows program under Wine against the Linux program, to the MHz, in a VM whose clocks count
# its instructions (wine_vm.sh boot ... counted): one processor, whose counter and clocks both
# advance by one nanosecond an instruction. There, what either program reads depends on the
# instructions run, not on the host: a loaded host slows the VM but cannot move a figure. The
# counter runs at 1000 MHz as the guest's kernel reads it, and the Linux program, exact against
# that kernel's clock, reads it so. A wait that overslept by 1 ms of its 500 reads 1002, one
# that ended on a 15.625 ms tick up to 1031, one that returned early less than 1000: so each
# round's two figures must be equal. No round is set apart, and none may fail.
#
# The exe runs at a real-time policy (chrt, the level the Linux program takes for its
# time-critical thread), standing in for what its priority gets from Windows, which Wine maps to
# nothing; on one processor nothing else of the guest's should take it from the end of a wait.
# What it starts (Wine's desktop process, its own helper threads) runs ordinary, as a Windows
# child process does.
#
# wineserver, which ends the exe's waits, answers nothing while it writes the registry: 30 s
# after it starts, and every 30 s after where a key changed (Wine's desktop process changes the
# display's each round). Here that is 1.6 MB of system.reg, long enough to end a wait 100 ms
# late: a round that measured across it read 1043, another 1054. Windows writes its registry
# out of a timer's way, so for the rounds the prefix is read-only (its folder and registry files;
# where the guest's user is root, whom that does not stop, its mount): the server gives up each
# save before it writes anything. The prefix is an overlay, gone at power-off.
#
# Beside the emulated VM of the other Wine tests, not in place of it: this one has a processor
# and no more, and runs Wine several times slower. It boots its own VM after that session has
# ended (one VM at a time), with the same cached prefix.
# Usage: counted_clock_test.sh PROGRAM LINUX_PROGRAM WORK_DIR
# WORK_DIR is in the build's folder, which the VM shares: both programs run from copies there.
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
source "$(dirname "$0")/show_box.sh"
program=$1 linux=$2 work=$3
vm="$(dirname "$0")/../lib/wine_vm.sh"
ROUNDS=3
# Its one processor runs Wine slowly, the more so on a loaded host: at a load average of 27 on 2
# cores, with the VM at nice 10, the exe took about 150 s to show its box, and a round of both
# programs up to 221 s. The bounds are kept well past that.
BOX_SECONDS=900
LINUX_SECONDS=600
# The VM's own hard limit, far beyond what the rounds take.
VM_SECONDS=3000
FIFO_PRIORITY=49
# The counted processor's counter, as the guest's kernel calibrates it (999.999 MHz): the
# Linux program must read this, or the VM is not what this test takes it for.
COUNTED_MHZ=1000

if reason=$("$vm" why-not); then skip "$reason"; fi
[[ -x $linux ]] || skip "$linux is not built (cmake --build --preset linux)"
session="$work/wine"
"$vm" poweroff "$session"  # whatever an interrupted earlier run left
rm -rf "$work"
{ mkdir -p "$session" && cp "$linux" "$work/cpureport" && cp "$program" "$work/cpureport.exe"; } \
    || fail "could not copy the programs into $work"
work=$(cd "$work" && pwd) session="$work/wine"  # the VM's paths are the host's, in full
prefix=$("$vm" prefix-dir) || fail "no Wine VM"
"$vm" make-prefix || fail "could not make the Wine VM's prefix"
"$vm" wrapper "$session" || fail "could not write the Wine wrapper in $session"
run="$session/wine-run.sh"

# shellcheck disable=SC2317  # called by the trap
stop() {
    "$vm" poweroff "$session"
    end_test
}
trap stop EXIT
start=$SECONDS
"$vm" boot "$session" "$prefix" overlay "$VM_SECONDS" counted || fail "the counted VM did not start"
{ "$run" wineserver -p && "$run" wine wineboot; } </dev/null >"$TEST_TMP/wineboot.log" 2>&1 \
    || { cat "$TEST_TMP/wineboot.log" "$session/guest.log"
         fail "Wine did not start in the counted VM"; }
"$run" sh -c 'chmod a-w "$WINEPREFIX"/*.reg "$WINEPREFIX" &&
               { [ "$(id -u)" -ne 0 ] || mount -o remount,ro "$WINEPREFIX"; }' \
    || fail "could not make the guest's Wine prefix read-only"
echo "counted VM and Wine ready in $((SECONDS - start)) s"

wine_command() {
    timeout "$((BOX_SECONDS + RETURN_SECONDS))" "$run" chrt --reset-on-fork -f "$FIFO_PRIORITY" "$@"
}

for round in $(seq "$ROUNDS"); do
    round_start=$SECONDS
    out=$(timeout "$LINUX_SECONDS" "$run" "$work/cpureport" --print 2>"$TEST_TMP/linux.err")
    status=$?
    if [[ $status -ne 0 || ! $(head -n 1 <<<"$out") =~ $REPORT_LINE ]]; then
        cat "$TEST_TMP/linux.err"
        fail "round $round: the Linux program gave '$out', status $status"
    fi
    linux_rate=${BASH_REMATCH[2]}
    ((linux_rate == COUNTED_MHZ)) \
        || fail "round $round: the Linux program read $linux_rate MHz, not the counted" \
                "processor's $COUNTED_MHZ: the VM's clocks do not count instructions"
    trace="$TEST_TMP/trace.$round"
    WINEDEBUG=-all,+msgbox,err+winediag show_box "$run" "$work/cpureport.exe" "$trace" \
        || { show_trace "$trace"; fail "round $round: Wine's desktop process failed to start"; }
    text=$(box_text "$trace")
    [[ $text =~ $REPORT_LINE ]] \
        || { show_trace "$trace"; fail "round $round: the box says '$text'"; }
    exe_rate=${BASH_REMATCH[2]}
    echo "round $round: Linux program $linux_rate MHz, Windows program under Wine $exe_rate MHz" \
         "($((SECONDS - round_start)) s)"
    if ((exe_rate != linux_rate)); then
        echo "the guest's processes after the round, with their scheduling:"
        "$run" ps -eLo pid,ppid,cls,rtprio,ni,time,stat,comm
        echo "the guest's time now, and when each registry file was last written:"
        "$run" sh -c 'date +%s.%N; stat -c "%n %.9Y" "$WINEPREFIX"/*.reg'
        fail "round $round: the Windows program read $exe_rate MHz where the Linux program" \
             "read $linux_rate on the same counted processor"
    fi
done
echo "the Windows program read the counted processor's $COUNTED_MHZ MHz in all $ROUNDS rounds," \
     "as the Linux program did; $((SECONDS - start)) s from boot"
