#!/usr/bin/env bash
# wine_session.sh start|stop WINE_DIR: the Wine session the Windows tests share. Its processes
# are started apart from the test's own output, which the test runner would otherwise wait on.
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
action=$1 dir=$2
run="$dir/wine-run.sh"

case $action in
start)
    rm -rf "$dir/prefix" "$dir/display"
    setsid Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" \
        </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/xvfb.pid"
    use_display_from "$dir/display"
    mkdir -p "$dir/prefix"
    "$run" wineserver -p </dev/null >/dev/null 2>&1 || fail "wineserver did not start"
    "$run" wine wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 \
        || { cat "$dir/wineboot.log"; fail "could not make the Wine prefix"; }
    echo "Wine prefix $dir/prefix on display :$(cat "$dir/display")"
    ;;
stop)
    "$run" wineserver -k 2>/dev/null
    "$run" wineserver -w 2>/dev/null
    [[ -s $dir/xvfb.pid ]] && kill "$(cat "$dir/xvfb.pid")" 2>/dev/null
    rm -rf "$dir/prefix" "$dir/display" "$dir/xvfb.pid"
    echo "Wine session ended"
    ;;
esac
