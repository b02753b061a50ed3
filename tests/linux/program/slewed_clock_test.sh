#!/usr/bin/env bash
# Where the clock the sleeps are timed by runs at another rate than the hardware's (NTP slewing
# it, chrony by up to 8.3 %), the word on standard error says how high or low the rate may
# read, with a bound that covers the clocks' difference; where they agree, nothing changes.
# The machine's clock is left alone: a preloaded library (slewed_clock) makes the program's
# reads of CLOCK_MONOTONIC_RAW run at another rate.
# Usage: slewed_clock_test.sh PROGRAM SLEWED_CLOCK
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
program=$1 slewed=$2
output="$TEST_TMP/output" errors="$TEST_TMP/errors"

# check_slew RAW_RATE DIRECTION: the hardware's clock at RAW_RATE times its rate; the word must
# say DIRECTION (high, low), with a bound between the clocks' difference and that plus the
# rounding and a lateness a busy machine may add (5 MHz, or 0.25 %); or no word at all for "".
check_slew() {
    local rate=$1 direction=$2 shown="hardware clock at $1 times its rate" figure word bound
    without_display env LD_PRELOAD="$slewed" SLEWED_CLOCK_RAW_RATE="$rate" "$program" --print \
        >"$output" 2>"$errors"
    local status=$?
    echo "$shown: status $status, output: $(cat "$output"), standard error: $(cat "$errors")"
    ((status == 0)) || fail "$shown: exit status $status, expected 0"
    [[ $(head -n 1 "$output") =~ $REPORT_LINE ]] || fail "$shown: no report line"
    figure=${BASH_REMATCH[2]}
    word=$(grep -E "$LATE_WORD" "$errors")
    if [[ -z $direction ]]; then
        ! grep -q 'clock they were timed by' "$errors" \
            || fail "$shown: the clocks were taken to differ: $word"
        return
    fi
    [[ $word =~ $LATE_WORD ]] || fail "$shown: no word on the figure"
    grep -q "the clock they were timed by, which NTP slews, ran [0-9.]* % $3 against" <<<"$word" \
        || fail "$shown: the word does not say the sleeps' clock ran $3"
    [[ $word =~ ([0-9]+)\ MHz\ $direction ]] || fail "$shown: the word does not say $direction"
    bound=${BASH_REMATCH[1]}
    # The clocks' difference in MHz: figure * |1/rate - 1|, as a whole-number range.
    local least most
    least=$(awk -v f="$figure" -v r="$rate" \
                'BEGIN { d = f * (1 / r - 1); print int(d < 0 ? -d : d) }')
    most=$((least + 2 + 5 + figure / 400))
    ((bound >= least && bound <= most)) \
        || fail "$shown: says up to $bound MHz $direction, expected $least to $most"
}

#           raw rate  says  the sleeps' clock
check_slew  0.92      low   fast
check_slew  1.08      high  slow
check_slew  1.00001   ""
