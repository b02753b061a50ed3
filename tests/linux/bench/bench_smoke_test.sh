#!/usr/bin/env bash
# Usage: bench_smoke_test.sh ACCURACY_PY NATIVE WINDOWS TSC_MARK ABSEIL_ESTIMATE STALL_WATCH
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
bench=$1 native=$2 windows=$3 tsc_mark=$4 abseil=$5 stall_watch=$6
out="$TEST_TMP"

python3 "$bench" --runs 1 --out "$out" --native "$native" --windows "$windows" \
    --tsc-mark "$tsc_mark" --abseil "$abseil" --stall-watch "$stall_watch" \
    || fail "the benchmark failed"

# A row counts its one run, or says that the host stalled each of its tries.
counted_row() {
    grep -Eq "^\| $1 \| (1 \||0 \|.*\| not judged: the host stalled every run \|$)" "$out/table.md"
}
for config in "native, priority refused, idle" "native, priority refused, busy" \
        "native, priority refused, busy, box process"; do
    counted_row "$config" || fail "no row for '$config'"
done
if ((EUID == 0)); then
    counted_row "native, priority granted, busy" || fail "no granted rows"
fi
# The RealtimeKit rows run where the private bus comes up; elsewhere they say why not.
for config in "priority through RealtimeKit, idle" "priority through RealtimeKit, busy"; do
    counted_row "$config" || grep -Eq "^\| $config \| 0 \|.*\| not run: .+ \|$" "$out/table.md" \
        || fail "no row for '$config', nor why it did not run"
done
# The Wine rows run wherever the benchmark finds that Wine can run the Windows program here;
# elsewhere they say the benchmark's reason, which it alone words.
reason=$(python3 -B -c 'import sys; sys.path.insert(0, sys.argv[1]); import accuracy
print(accuracy.why_wine_cannot_run(sys.argv[2], False))' "$(dirname "$bench")" "$windows") \
    || fail "the benchmark could not say whether Wine runs here"
if [[ -f $windows && $("$(dirname "$0")/../../lib/wine_mode.sh" | head -n 1) == direct ]]; then
    [[ -z $reason ]] || fail "Wine runs here and the Windows program is built, yet: $reason"
fi
if [[ -z $reason ]]; then
    counted_row "Windows under Wine, idle" || fail "no Wine rows"
else
    grep -qF "| not run: $reason |" "$out/table.md" \
        || fail "Wine rows do not say why they did not run"
fi
grep -q "^| Abseil NominalCPUFrequency |" "$out/table.md" || fail "no peer figures"
[[ $(head -c 8 "$out/accuracy.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] \
    || fail "no PNG plot"
echo "table and plot written"
