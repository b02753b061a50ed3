#!/usr/bin/env bash
# wine_session.sh start|stop WINE_DIR: the Wine session the Windows tests share. Its processes
# are started apart from the test's own output, which the test runner would otherwise wait on,
# and a start that fails part-way ends what it had started.
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
action=$1 dir=$2
run="$dir/wine-run.sh"

stop_session() {
    "$run" wineserver -k </dev/null >/dev/null 2>&1
    "$run" wineserver -w </dev/null >/dev/null 2>&1
    [[ -s $dir/xvfb.pid ]] && kill "$(cat "$dir/xvfb.pid")" 2>/dev/null
    rm -rf "$dir/prefix" "$dir/display" "$dir/xvfb.pid"
}

case $action in
start)
    require_i386_host
    stop_session  # whatever an interrupted earlier run left
    # Outlives this script: the session is for the tests that follow.
    setsid Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" \
        </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/xvfb.pid"
    started=false
    trap '$started || stop_session; end_test' EXIT
    use_display_from "$dir/display"
    mkdir -p "$dir/prefix"
    "$run" wineserver -p </dev/null >/dev/null 2>&1 || fail "wineserver did not start"
    "$run" wine wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 \
        || { cat "$dir/wineboot.log"; fail "could not make the Wine prefix"; }
    started=true
    echo "Wine prefix $dir/prefix on display :$(cat "$dir/display")"
    ;;
stop)
    stop_session
    echo "Wine session ended"
    ;;
esac
