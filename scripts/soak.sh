#!/usr/bin/env bash
# scripts/soak.sh LABEL ROUNDS [WORKERS [NICE]]: runs the tests of LABEL (a ctest label: unit,
# end-to-end, package, wine or bench; "all" for every test) ROUNDS times in a row, beside
# `stress-ng --cpu WORKERS` at nice NICE where WORKERS is given; then names each test that
# failed, in how many rounds, and the first lines of why, each round's whole log kept.
# The preset is linux unless SOAK_PRESET names another (win32 for the wine label). It builds
# the preset first; scripts/test.sh installs what the tests need.
# Example, the end-to-end tier five times with every processor busy twice over:
#   scripts/soak.sh end-to-end 5 $((2 * $(nproc)))
set -uo pipefail
cd "$(dirname "$0")/.."
(($# >= 2)) || { sed -n '2,9p' "$0" >&2; exit 2; }
label=$1 rounds=$2 workers=${3:-0} nice=${4:-0}
preset=${SOAK_PRESET:-linux}
selection=()
[[ $label == all ]] || selection=(-L "^$label\$")

cmake --preset "$preset" -DBUILD_TESTING=ON >/dev/null && cmake --build --preset "$preset" \
    >/dev/null || { echo "soak: the $preset preset does not build" >&2; exit 1; }

logs=build/soak/$(date +%Y%m%d-%H%M%S)
mkdir -p "$logs"
load=""
trap '[[ -z $load ]] || kill "$load" 2>/dev/null' EXIT
if ((workers > 0)); then
    command -v stress-ng >/dev/null || { echo "soak: stress-ng is not installed" >&2; exit 1; }
    nice -n "$nice" stress-ng --cpu "$workers" --timeout 0 </dev/null >/dev/null 2>&1 &
    load=$!
fi

echo "soak: $preset tests labelled $label, $rounds rounds, beside ${workers} busy workers" \
     "at nice $nice; logs in $logs"
for round in $(seq "$rounds"); do
    ctest --preset "$preset" "${selection[@]}" >"$logs/round-$round.out" 2>&1
    cp "build/$preset/Testing/Temporary/LastTest.log" "$logs/round-$round.log"
    echo "round $round: $(grep -E '^[0-9]+% tests passed' "$logs/round-$round.out"), load" \
         "average $(cut -d' ' -f1-3 /proc/loadavg)"
done

# Each failed test of each round, named in ctest's summary: its name, then what its output says
# on lines starting FAIL, or else its first lines of output, from ctest's own log.
failures=$(for round in $(seq "$rounds"); do
    awk -v round="$round" '
        FNR == NR {if ($0 ~ /^[ \t]+[0-9]+ - /) failed[$3] = 1; next}
        /^[0-9]+\/[0-9]+ Testing: / {name = $3; out = 0; n = 0; said = first = ""; next}
        /^Output:$/ {out = 1; next}
        /^Test time = / {out = 0}
        out && /^FAIL: |: Failure$|^Expected|^  Actual|^Which is/ {
            said = said "    " substr($0, 1, 300) "\n"}
        out && !/^-+$/ && NF > 0 && n < 3 {first = first "    " substr($0, 1, 300) "\n"; n++}
        /" end time: / && (name in failed) {
            printf "%s\tround %s\n%s", name, round, (said != "" ? said : first)}
    ' <(sed -n '/^The following tests FAILED:/,$p' "$logs/round-$round.out") \
      "$logs/round-$round.log"
done)
if [[ -z $failures ]]; then
    echo "soak: no failures in $rounds rounds"
    exit 0
fi
echo "soak: failures (test, round, and why):"
echo "$failures"
echo "soak: failed rounds by test:"
grep -P '\tround ' <<<"$failures" | cut -f1 | sort | uniq -c
exit 1
