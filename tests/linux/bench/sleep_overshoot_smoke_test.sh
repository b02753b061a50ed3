#!/usr/bin/env bash
# The sleep benchmark's helper, a short run of each way it ends a sleep: its report of each
# sleep and of each five summed, with figures that agree with one another, and no sleep ended
# before its length (the program's Sleep promises that; the other shapes wait out the deadline).
# Usage: sleep_overshoot_smoke_test.sh SLEEP_OVERSHOOT
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
overshoot=$1
SLEEPS=10 MILLISECONDS=20  # a fifth of a second of sleeping a shape

# report WHAT LINE: checks LINE, the report headed WHAT; sets MEDIAN, P99, WORST (µs) and
# OVER (how many were late by more than 0.1, 0.5 and 1 ms).
report() {
    local pattern="^$1: median (-?[0-9]+) us, 99th percentile (-?[0-9]+) us, worst (-?[0-9]+) "
    pattern+="us; late by over 0\.1 ms: ([0-9]+), 0\.5 ms: ([0-9]+), 1 ms: ([0-9]+)$"
    [[ $2 =~ $pattern ]] || fail "not the report '$1': '$2'"
    MEDIAN=${BASH_REMATCH[1]} P99=${BASH_REMATCH[2]} WORST=${BASH_REMATCH[3]}
    OVER=("${BASH_REMATCH[4]}" "${BASH_REMATCH[5]}" "${BASH_REMATCH[6]}")
    ((0 <= MEDIAN && MEDIAN <= P99 && P99 <= WORST)) \
        || fail "'$1': not 0 <= median <= 99th percentile <= worst: '$2'"
    local limit i=0
    for limit in 100 500 1000; do
        # Each count is of those late by more than its limit: some where the worst was.
        (( (WORST > limit) == (OVER[i] > 0) )) \
            || fail "'$1': worst $WORST us, yet ${OVER[i]} late by over $limit us"
        ((i > 0 && OVER[i] > OVER[i - 1])) && fail "'$1': the counts grow with the limit: '$2'"
        i=$((i + 1))
    done
}

for shape in program plain spin-200; do
    output=$("$overshoot" "$SLEEPS" "$MILLISECONDS" "$shape") \
        || fail "$shape: sleep_overshoot failed (status $?)"
    echo "$output"
    mapfile -t lines <<<"$output"
    ((${#lines[@]} == 2)) || fail "$shape: not two reports, each sleep's and each five's"
    report "$shape, sleeps $SLEEPS of $MILLISECONDS ms" "${lines[0]}"
    ((OVER[0] <= SLEEPS)) || fail "$shape: ${OVER[0]} of $SLEEPS sleeps counted late"
    single_worst=$WORST
    report "  summed over each five" "${lines[1]}"
    # The five that held the worst sleep summed to at least that, and no five to more than
    # five of it.
    ((single_worst <= WORST && WORST <= 5 * single_worst)) \
        || fail "$shape: the worst five summed to $WORST us, the worst sleep $single_worst us"
done
