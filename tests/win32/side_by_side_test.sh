#!/usr/bin/env bash
# The Windows program under Wine against the Linux program, on the one machine that runs Wine for
# the tests (this host, or the session's VM, in one boot): five rounds of one run each, taking
# turns, so that both measure the same counter against the same kernel's clock. The Linux
# program is the reference, being exact against the kernel's own calibration of the counter. A
# wait that overslept by 1 ms of its 500 would read 0.2 % high, 4 MHz at 2 GHz; the exe of the
# fixed 1 ms lead read 6 to 15 MHz high in the VM, the exe with the system's Sleep 5 to 8.
#
# The bound is what the machine running Wine really does, read off the runs themselves. In the
# emulated VM even an idle host's runs of the Linux program alone spread over 3 to 8 MHz (2097,
# 2099, 2098, 2097, 2104), and a Windows program's runs as much: holding its median of three to
# within 1 MHz of the Linux program's, and each run to within 3 MHz, would fail a sound exe in a
# third of the runs (a simulation of runs with that noise). So the medians of five must agree
# within 1 MHz plus the Linux program's own spread, which a simulation puts at about one false
# failure in a hundred where the two programs agree. Single runs are not judged: alone they say
# more about the VM than about the wait. In the VM the bound is wider still (VM_ALLOWANCE).
#
# What neither program can help is set apart, as the benchmark does: beside each run the
# benchmark's stall watcher wakes every 2 ms at a real-time level on each processor of that
# machine, and a round in which it woke STALL_MS or more late saw the machine itself stop (the
# VM's processors held by a loaded host: under stress-ng on a 2-core host, runs of both programs
# read up to 40 MHz high that way). Such a round, or one in which Wine's desktop process failed to
# start (under load it has), is shown and taken again, up to MAX_ROUNDS in all; should fewer than
# ROUNDS be left clean, or the Linux program's clean rounds spread wider than SPREAD_MAX, the test
# is skipped with the figures, as the bound would then be too wide to tell a fault.
# Usage: side_by_side_test.sh WINE_RUN PROGRAM LINUX_PROGRAM STALL_WATCH WORK_DIR
# WORK_DIR is in the build's folder, which the VM shares: the Linux programs run from copies
# there, since the VM sees the host's /tmp, where a private clone may live, as empty.
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
source "$(dirname "$0")/show_box.sh"
run=$1 program=$2 linux=$3 stall_watch=$4 work=$5
ROUNDS=5
MAX_ROUNDS=10
# In the VM the watcher itself wakes 30 to 60 ms late at times under load, with both programs'
# figures unharmed; the stops that harm them are the loaded host's, 100 ms at a time here.
STALL_MS=80
MEDIAN_OFF_MAX=1
SPREAD_MAX=8
# In the emulated VM the Windows program's median stood 1 to 8 MHz off the Linux program's over
# idle boots, with this wait and with the earlier one alike (that one read 6 to 15 MHz high): the
# VM cannot tell a millisecond's oversleep from its own noise. There the test holds the exe only
# to what the VM can show, which still fails a wait that ends on a clock tick (3 %, 60 MHz at
# 2 GHz) or returns early; the model's table (win32_emulated) judges the millisecond.
VM_ALLOWANCE=10
if reason=$("$run" --why-not); then skip "$reason"; fi
# Built by the other preset of the same tree (scripts/test.sh builds it first).
for built in "$linux" "$stall_watch"; do
    [[ -x $built ]] || skip "$built is not built (cmake --build --preset linux)"
done
{ mkdir -p "$work" && cp "$linux" "$work/cpureport" && cp "$stall_watch" "$work/stall_watch"; } \
    || fail "could not copy the Linux programs into $work"

# The VM's processors ahead of the host's ordinary load for these rounds only, where allowed
# (root): both programs' figures are compared in the guest, and every thread of a loaded host
# holding the VM's processors makes both read high (under stress-ng --cpu 0 on 2 cores, by up to
# 180 MHz), which the stall watcher cannot always see. The session's other tests, and anything
# after this one, run it at the ordinary level again: it must not hold up the host's own tests.
VM_RAISED_NICE=-10
if (($(id -u) == 0)); then
    "$run" --priority "$VM_RAISED_NICE" || fail "could not raise the machine running Wine"
    trap '"$run" --priority 0; end_test' EXIT
fi

median() {
    printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"
}

# watched COMMAND...: runs COMMAND where Wine runs, for up to 5 minutes, with the stall watcher
# beside it, whose latest wake-up (µs) is the last line of the output.
watched() {
    # shellcheck disable=SC2016  # expanded where it runs
    timeout 300 "$run" bash -c '"$1" & watch=$!; shift; "$@"; status=$?
                    kill -TERM "$watch"; wait "$watch"; exit "$status"' \
        watched "$work/stall_watch" "$@"
}

# linux_run: sets RATE and STALL_US from a run of the Linux program.
linux_run() {
    local out status
    out=$(watched "$work/cpureport" --print 2>"$TEST_TMP/linux.err")
    status=$?
    if [[ $status -ne 0 || ! $(head -n 1 <<<"$out") =~ $REPORT_LINE ]]; then
        cat "$TEST_TMP/linux.err"
        fail "round $round: the Linux program gave '$out', status $status"
    fi
    RATE=${BASH_REMATCH[2]}
    STALL_US=$(tail -n 1 <<<"$out")
}

# The Windows program runs where Wine does, with the stall watcher beside it (show_box.sh).
wine_command() {
    watched "$@"
}

# exe_run: runs the Windows program until its box, presses Return; sets RATE and STALL_US, or
# RATE to "" where Wine's desktop process failed to start.
exe_run() {
    local trace="$TEST_TMP/trace.$round" out="$TEST_TMP/out.$round" text
    RATE=""
    WINEDEBUG=-all,+msgbox,err+winediag show_box "$run" "$program" "$trace" "$out" || return 0
    text=$(box_text "$trace")
    [[ $text =~ $REPORT_LINE ]] \
        || { show_trace "$trace"; fail "round $round: the box says '$text'"; }
    RATE=${BASH_REMATCH[2]}
    STALL_US=$(tail -n 1 "$out")
}

linux_rates=() exe_rates=() set_apart=0
for round in $(seq "$MAX_ROUNDS"); do
    ((${#exe_rates[@]} < ROUNDS)) || break
    linux_run
    linux_rate=$RATE linux_stall=$STALL_US
    exe_run
    if [[ -z $RATE ]]; then
        echo "round $round: Linux program $linux_rate MHz; Wine's desktop process failed to" \
             "start: taken again"
        set_apart=$((set_apart + 1))
        continue
    fi
    stall_ms=$(((linux_stall > STALL_US ? linux_stall : STALL_US) / 1000))
    verdict=""
    ((stall_ms < STALL_MS)) || verdict=": taken again"
    echo "round $round: Linux program $linux_rate MHz, Windows program under Wine $RATE MHz;" \
         "longest stall $stall_ms ms$verdict"
    if [[ -n $verdict ]]; then
        set_apart=$((set_apart + 1))
        continue
    fi
    linux_rates+=("$linux_rate")
    exe_rates+=("$RATE")
done
if ((${#exe_rates[@]} < ROUNDS)); then
    skip "the machine running Wine stopped in $set_apart of $MAX_ROUNDS rounds (stalls of" \
         "$STALL_MS ms or more, or Wine's desktop failing to start): too few clean rounds to judge"
fi

reference=$(median "${linux_rates[@]}")
exe=$(median "${exe_rates[@]}")
linux_low=$(printf '%s\n' "${linux_rates[@]}" | sort -n | head -n 1)
linux_high=$(printf '%s\n' "${linux_rates[@]}" | sort -n | tail -n 1)
exe_low=$(printf '%s\n' "${exe_rates[@]}" | sort -n | head -n 1)
exe_high=$(printf '%s\n' "${exe_rates[@]}" | sort -n | tail -n 1)
spread=$((linux_high - linux_low))
echo "clean rounds: Linux program ${linux_rates[*]} MHz (median $reference, spread $spread)," \
     "Windows program ${exe_rates[*]} MHz (median $exe, spread $((exe_high - exe_low)))"
# On a loaded host the VM's clock wanders past what the watcher sees (the Linux program's clean
# rounds read 2097 to 2149 MHz beside another stress-ng on this 2-core machine).
if ((spread > SPREAD_MAX)); then
    skip "the Linux program's own clean rounds spread over $spread MHz" \
         "(${linux_rates[*]}): the machine running Wine is too noisy to judge the Windows" \
         "program's (${exe_rates[*]})"
fi
off=$((exe - reference))
bound=$((MEDIAN_OFF_MAX + spread))
where="directly"
if [[ $("$(dirname "$0")/../lib/wine_mode.sh" | head -n 1) == vm ]]; then
    bound=$((bound + VM_ALLOWANCE))
    where="in the emulated VM, with its allowance of $VM_ALLOWANCE MHz"
fi
((${off#-} <= bound)) \
    || fail "the Windows program's median, $exe MHz, is $off MHz off the Linux program's," \
            "$reference, more than 1 MHz and the Linux program's own spread ($where: $bound MHz)"
echo "the Windows program agrees with the Linux program, $off MHz off, within $bound MHz ($where)"
