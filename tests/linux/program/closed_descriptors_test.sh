#!/usr/bin/env bash
# Started with standard descriptors closed and no display, the program writes nothing into a
# closed one's number, not even through a descriptor opened later that took it. With standard
# output closed the report is lost: it says so on standard error, with the reason, and ends
# with status 255; with standard error closed too it writes nothing anywhere.
# Every run is traced (strace) to see where each write went. With "without-dev-null" every run
# is made in a private mount namespace whose /dev is empty, as in a minimal container, where
# nothing can be opened there to hold a closed descriptor's number.
# Usage: closed_descriptors_test.sh PROGRAM [without-dev-null]
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
program=$1 where=${2:-}
work="$TEST_TMP"

inside=()
if [[ $where == without-dev-null ]]; then
    namespace=(unshare --mount --propagation private)
    ((EUID == 0)) || namespace+=(--map-root-user)
    inside=("${namespace[@]}" sh -c 'mount -t tmpfs tmpfs /dev && exec "$@"' sh)
    "${inside[@]}" test ! -e /dev/null 2>/dev/null \
        || skip "no private mount namespace here (unshare --mount), so /dev cannot be emptied"
fi

tracing=1
strace -f -qq -o /dev/null true 2>/dev/null || tracing=0

WRITE_CALLS=write,writev,pwrite64,pwritev,pwritev2,sendto,sendmsg,sendmmsg,sendfile
REPORT_ANYWHERE=${REPORT_LINE:1:-1}  # within a traced call's arguments

# check_case CLOSED STATUS ERROR_PATTERN: CLOSED lists the descriptors closed at the start;
# ERROR_PATTERN is the one line expected on standard error, or empty for none.
check_case() {
    local closed=$1 expected=$2 error_pattern=$3
    local redirections="" fd status
    for fd in $closed; do redirections+=" $fd>&-"; done
    rm -f "$work"/trace.* "$work/errors" "$work/output"
    local run=(bash -c "exec \"\$0\" $redirections" "$program")
    if ((tracing)); then
        # One file per thread (-ff), so that no call is split across lines.
        run=(strace -ff -qq -s 256 -e trace="$WRITE_CALLS",execve -o "$work/trace" "${run[@]}")
    fi
    without_display "${inside[@]}" "${run[@]}" >"$work/output" 2>"$work/errors"
    status=$?
    echo "closed: $closed; status $status; stderr: $(cat "$work/errors");" \
         "stdout: $(cat "$work/output")"
    [[ $status -eq $expected ]] || fail "closed $closed: exit status $status, expected $expected"
    if [[ -n $error_pattern ]]; then
        [[ $(without_late_word "$work/errors" | wc -l) -eq 1 ]] \
            || fail "closed $closed: expected one line on standard error"
        grep -Eq "$error_pattern" "$work/errors" \
            || fail "closed $closed: standard error does not say why"
    else
        [[ -z $(without_late_word "$work/errors") ]] \
            || fail "closed $closed: wrote to standard error"
    fi
    if [[ " $closed " != *" 1 "* ]]; then
        grep -Eq "$REPORT_LINE" "$work/output" \
            || fail "closed $closed: no report on standard output"
    fi
    ((tracing)) || return 0

    local calls
    calls=$(cat "$work"/trace.*)
    grep -qF "execve(\"$program\"" <<<"$calls" \
        || fail "closed $closed: the trace missed the program"
    local writes written taken
    writes=$(grep -E "^(${WRITE_CALLS//,/|})\(" <<<"$calls")
    written=$(grep -E '= [0-9]+$' <<<"$writes")
    # On a closed descriptor's number a write can only fail with EBADF; any other outcome
    # means the number went to something else.
    for fd in $closed; do
        taken=$(grep -E "^[a-z0-9]+\($fd," <<<"$writes" | grep -v '= -1 EBADF ')
        [[ -z $taken ]] || fail "closed $closed: descriptor $fd taken by another file: $taken"
    done
    if [[ " $closed " == *" 1 "* ]]; then
        ! grep -Eq "$REPORT_ANYWHERE" <<<"$written" \
            || fail "closed $closed: the report went elsewhere"
    fi
    if [[ " $closed " == *" 2 "* ]]; then
        ! grep -q 'cpureport:' <<<"$written" || fail "closed $closed: the error line went elsewhere"
    fi
}

#          closed  status  standard error
check_case "1"     255     '^cpureport: .*standard output: Bad file descriptor$'
check_case "1 2"   255     ''
check_case "0"     0       ''
check_case "0 1 2" 255     ''

((tracing)) || skip "strace cannot trace here, so where the writes went is unchecked"
