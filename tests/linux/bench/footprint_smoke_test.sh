#!/usr/bin/env bash
# One round of the footprint benchmark, against the built program and the package the package
# tests made: every row of its table written, each figure a number, each count agreeing with
# what it counts.
# Usage: footprint_smoke_test.sh FOOTPRINT_PY PROGRAM BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
bench=$1 program=$2
deb=$(tested_package "$3") || exit
out="$TEST_TMP/out"

skip_unless_strace_works  # the benchmark holds the program's exit and reads its sleeps with it
# Without the installed packages' status, as the benchmark asks.
apt-cache -o Dir::State::status=/dev/null show apt >/dev/null 2>&1 \
    || skip "apt has no package lists here (apt-get update): the install's cost is read from them"
# The run with a box finds a session bus, as on a desktop, rather than having one launched.
start_session_bus

# In the background, so that a time limit's SIGTERM reaches the benchmark and it ends its
# X server and programs on the way out.
python3 "$bench" --runs 1 --out "$out" --program "$program" --deb "$deb" &
bench_pid=$!
BACKGROUND_PIDS+=("$bench_pid")
wait "$bench_pid" || fail "the benchmark failed"

table=$out/footprint.md
[[ -f $table ]] || fail "no footprint.md"
# figure WHAT: the figure of the one row whose first cell is WHAT.
figure() {
    local line prefix="| $1 | " found=()
    while IFS= read -r line; do
        [[ $line == "$prefix"*" |" ]] || continue
        found+=("${line:${#prefix}:$((${#line} - ${#prefix} - 2))}")
    done <"$table"
    ((${#found[@]} == 1)) || fail "not one row '$1' but ${#found[@]}"
    echo "${found[0]}"
}
# one_run_twice WHAT CELL UNIT: CELL, WHAT's median and worst in UNIT over one run, is one
# number twice.
one_run_twice() {
    [[ $2 =~ ^([0-9]+\.[0-9]+)\ $3,\ ([0-9]+\.[0-9]+)\ $3$ ]] \
        && [[ ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]] \
        || fail "'$1': not one figure in $3 as median and worst: '$2'"
}

[[ $(head -n 2 "$table") == $'| what | figure |\n|---|---|' ]] || fail "no table heading"
installing="\`apt-get -s ... install --no-install-recommends $(basename "$deb")\` from nothing"
installed=$(figure "$installing") || exit
[[ $installed =~ ^([0-9]+)\ packages,\ [0-9]+\.[0-9]\ MB$ ]] && ((BASH_REMATCH[1] >= 1)) \
    || fail "the install's cost is not a count of packages and a size: '$installed'"

users=("this user (uid $(id -u))")
((EUID == 0)) && "${AS_NOBODY[@]}" true 2>/dev/null && users+=("the user nobody")
for who in "${users[@]}"; do
    what="\`--print\` as $who: shared objects mapped, median, worst"
    objects=$(figure "$what") || exit
    [[ $objects =~ ^([0-9]+),\ ([0-9]+):\ (.+)$ ]] || fail "'$what': '$objects'"
    count=${BASH_REMATCH[1]} worst=${BASH_REMATCH[2]} names=${BASH_REMATCH[3]}
    listed=$(tr ',' '\n' <<<"$names" | grep -c .)
    [[ $count == "$worst" && $count == "$listed" ]] \
        || fail "'$what': $count and $worst objects counted, $listed named: $names"
    [[ ", $names," == *", libc.so."* ]] || fail "'$what': libc is not among them: $names"
    forked="ru_maxrss as the dialog benchmark reads it (Python's fork included)"
    for what in "\`--print\` as $who: peak RSS (VmHWM), median, worst" \
                "\`--print\` as $who: $forked, median, worst"; do
        cell=$(figure "$what") || exit
        one_run_twice "$what" "$cell" MB
    done
done
for what in "start to first timed sleep, \`--print\`, median, worst" \
            "start to first timed sleep, with a box to show (Xvfb), median, worst"; do
    cell=$(figure "$what") || exit
    one_run_twice "$what" "$cell" ms
done
# Nothing beyond those: the heading, the install, three rows a user, the two times.
rows=$(grep -c '^|' "$table")
((rows == 2 + 1 + 3 * ${#users[@]} + 2)) \
    || fail "$rows lines in the table, not those of ${#users[@]} users: $(cat "$table")"
echo "table written"
