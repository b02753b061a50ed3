#!/usr/bin/env bash
# An unprivileged user's --print asks RealtimeKit on the system bus before it measures, and gives
# that exchange 0.5 s in all, however the bus is named or behaves: an address that would have sd-bus
# resolve a host (with a resolver that never answers) or start a program (one deaf to SIGTERM) is
# skipped with a line saying why, and neither happens; a bus that floods signals costs no memory;
# calls the bus sends the program are dropped, never answered, not even with an error; a bus that
# never answers Hello, fake or a real daemon's, or that answers it and then never replies, holds the
# program no longer than the exchange's bound. Each run ends within the measurement, the exchange
# and a margin, with the line and status 0, its peak memory no higher than where there is no bus at
# all. Usage: system_bus_bounds_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"  # for the report line's checks
source "$(dirname "$0")/../lib/stalled_bus.sh"
program_for_nobody "$1"
[[ -x /usr/bin/time ]] || skip "GNU time is not installed (package time)"

# The measurement, RealtimeKit's budget, and the margin for a loaded machine (show_dialog.sh).
LIMIT_MS=$((MEASUREMENT_MS + EXCHANGE_MS + PRINT_MARGIN_MS))
# How long past the exchange's bound a bus may see the program still connected: its wake-up
# at ordinary priority and its close, and the fake bus's noticing, with every processor busy.
HOLD_MARGIN_MS=1500
HOLD_LIMIT_MS=$((EXCHANGE_MS + HOLD_MARGIN_MS))
# Peak resident memory above that of a run whose bus is missing (sd-bus loaded all the same).
RSS_MARGIN_KB=2048
SKIPPED_NOTE="skipped: only unix: addresses are used"

# A resolver that reads every query and answers none, on a loopback address of its own; its
# log gets a line per query. Writes its address to $TEST_TMP/resolver.address once it listens.
/usr/bin/python3 -c '
import os, random, socket, sys
while True:
    address = "127.%d.%d.%d" % tuple(random.randint(16, 250) for _ in range(3))
    resolver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        resolver.bind((address, 53))
        break
    except OSError:
        resolver.close()
with open(sys.argv[1] + ".part", "w") as out:
    out.write(address)
os.rename(sys.argv[1] + ".part", sys.argv[1])
with open(sys.argv[2], "a", buffering=1) as log:
    while True:
        resolver.recv(4096)
        log.write("query\n")
' "$TEST_TMP/resolver.address" "$TEST_TMP/resolver.log" </dev/null >/dev/null 2>&1 &
BACKGROUND_PIDS+=($!)
wait_for test -s "$TEST_TMP/resolver.address" || fail "the silent resolver did not start"
touch "$TEST_TMP/resolver.log"
# The resolver's own timeouts, spelled out: two tries of 5 s for each query.
printf 'nameserver %s\noptions timeout:5 attempts:2\n' "$(cat "$TEST_TMP/resolver.address")" \
    >"$TEST_TMP/resolv.conf"
chmod 644 "$TEST_TMP/resolv.conf"
# Every run sees only that resolver, in a mount namespace of its own, where root may make one.
WITH_SILENT_RESOLVER=(unshare --mount --propagation private -- sh -c
    'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"' sh "$TEST_TMP/resolv.conf")
"${WITH_SILENT_RESOLVER[@]}" true 2>/dev/null || WITH_SILENT_RESOLVER=()

# The fake buses (fake_system_bus.py), each logging how long each client stayed connected.
start_fake_bus() {
    : >"$TEST_TMP/$1-bus.out"
    /usr/bin/python3 "$(dirname "$0")/fake_system_bus.py" "$1" "$TEST_TMP/$1.socket" \
        "$TEST_TMP/$1.log" </dev/null >>"$TEST_TMP/$1-bus.out" 2>&1 &
    BACKGROUND_PIDS+=($!)
    wait_for listening "$TEST_TMP/$1-bus.out" \
        || fail "the fake bus did not start ($1): $(cat "$TEST_TMP/$1-bus.out")"
}
start_fake_bus no-hello
start_fake_bus silent
start_fake_bus flood
start_fake_bus calls
# A real dbus-daemon, behind a proxy that passes the authentication only (stalled_bus.sh).
mkdir "$TEST_TMP/no-services"
start_bus system "$TEST_TMP/no-services"
stall no-hello-daemon after-auth "${BUS_ADDRESS#unix:path=}"

# A bus helper that marks that it ran, then outlives SIGTERM; sd-bus would run it for a
# unixexec: address and wait for it to end.
mkdir -m 777 "$TEST_TMP/marks"
HELPER="$TEST_TMP/for-nobody/bus-helper"
printf '#!/bin/sh\ntouch %s/marks/ran\ntrap "" TERM\nsleep 30\n' "$TEST_TMP" >"$HELPER"
chmod 755 "$HELPER"
NO_BUS="unix:path=$TEST_TMP/no-bus.socket"

# run_case NAME ADDRESS BUS NOTE: --print as nobody, with no RLIMIT_RTPRIO (so RealtimeKit is
# what it asks), under DBUS_SYSTEM_BUS_ADDRESS=ADDRESS. BUS is the fake bus it must reach
# (no-hello, silent, flood or calls) or -; NOTE, the text each line on its standard error must end
# with, or empty for none. Sets RSS_KB.
run_case() {
    local name=$1 address=$2 bus=$3 note=$4 elapsed line held
    rm -f "$TEST_TMP/marks/ran" "$TEST_TMP/rss"
    : >"$TEST_TMP/no-hello.log"
    : >"$TEST_TMP/silent.log"
    : >"$TEST_TMP/flood.log"
    : >"$TEST_TMP/calls.log"
    : >"$TEST_TMP/resolver.log"
    # In the foreground, so that its end is seen at once.
    local started_ms
    started_ms=$(now_ms)
    timeout -k 5 60 "${WITH_SILENT_RESOLVER[@]}" \
        /usr/bin/time -f %M -o "$TEST_TMP/rss" "${NO_DISPLAY[@]}" \
        DBUS_SYSTEM_BUS_ADDRESS="$address" "${AS_NOBODY[@]}" prlimit --rtprio=0 \
        "$NOBODY_PROGRAM" --print </dev/null >"$TEST_TMP/output" 2>"$TEST_TMP/errors"
    STATUS=$?
    elapsed=$(($(now_ms) - started_ms))
    ((STATUS != 124)) || fail "$name: the program did not end within 60 s"
    RSS_KB=$(tail -n 1 "$TEST_TMP/rss")
    echo "$name: status $STATUS after $elapsed ms, peak $RSS_KB KB: $(cat "$TEST_TMP/output")"
    [[ $STATUS -eq 0 ]] || fail "$name: exit status $STATUS, expected 0"
    expect_report_line "$TEST_TMP/output" "$name"
    if [[ -z $note ]]; then
        expect_quiet "$TEST_TMP/errors" "$name"
    else
        [[ -s $TEST_TMP/errors ]] || fail "$name: standard error does not say what was skipped"
        while IFS= read -r line; do
            [[ $line == "cpureport: system bus address '"*"' $note" ]] \
                || fail "$name: unexpected on standard error: $line"
        done < <(without_late_word "$TEST_TMP/errors")
    fi
    [[ ! -e $TEST_TMP/marks/ran ]] || fail "$name: the unixexec: helper was run"
    [[ ! -s $TEST_TMP/resolver.log ]] || fail "$name: a host name was looked up"
    if [[ $bus != - ]]; then
        # The fake bus writes once it has seen the program's end of the connection close.
        wait_for test -s "$TEST_TMP/$bus.log" \
            || fail "$name: the program never connected to the bus, or never left it"
        wait_for grep -q '^held' "$TEST_TMP/$bus.log" || fail "$name: the bus's log is unfinished"
        while read -r what value; do
            if [[ $what == answered ]]; then
                echo "$name: answered $value of the bus's calls"
                ((value == 0)) || fail "$name: answered $value calls the bus sent, not dropped"
                continue
            fi
            echo "$name: connected to the bus for $value ms"
            ((value <= HOLD_LIMIT_MS)) \
                || fail "$name: held the bus $value ms, more than $HOLD_LIMIT_MS ms"
        done <"$TEST_TMP/$bus.log"
    fi
    ((elapsed <= LIMIT_MS)) || fail "$name: took $elapsed ms, more than $LIMIT_MS ms"
    if [[ -n ${BASE_RSS_KB:-} ]] && ((RSS_KB > BASE_RSS_KB + RSS_MARGIN_KB)); then
        fail "$name: peak memory $RSS_KB KB, over the $BASE_RSS_KB KB without a bus" \
            "by more than $RSS_MARGIN_KB KB"
    fi
}

run_case "no bus at all" "$NO_BUS" - ""
BASE_RSS_KB=$RSS_KB

LIST="unixexec:path=$HELPER;$NO_BUS;unix:path=$TEST_TMP/silent.socket"
# name | DBUS_SYSTEM_BUS_ADDRESS | fake bus it reaches | what standard error says
CASES=(
    "tcp: address, its resolver silent|tcp:host=cpureport-test.invalid,port=1|-|$SKIPPED_NOTE"
    "unixexec: address, its helper deaf to SIGTERM|unixexec:path=$HELPER|-|$SKIPPED_NOTE"
    "a bus that never answers Hello|unix:path=$TEST_TMP/no-hello.socket|no-hello|"
    "a real daemon's bus that never answers Hello|$STALL_ADDRESS|-|"
    "a bus that floods signals|unix:path=$TEST_TMP/flood.socket|flood|"
    "a bus that calls the program's methods|unix:path=$TEST_TMP/calls.socket|calls|"
    "RealtimeKit answers Hello, then never replies|unix:path=$TEST_TMP/silent.socket|silent|"
    "a list: unixexec:, a missing socket, a bus that never replies|$LIST|silent|$SKIPPED_NOTE"
)
skipped=()
for row in "${CASES[@]}"; do
    IFS='|' read -r name address bus note <<<"$row"
    if [[ $address == tcp:* && ${#WITH_SILENT_RESOLVER[@]} -eq 0 ]]; then
        skipped+=("$name: root here may not make a mount namespace for the silent resolver")
        continue
    fi
    run_case "$name" "$address" "$bus" "$note"
done
((${#skipped[@]} == 0)) || skip "${skipped[*]}"
