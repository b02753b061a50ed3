#!/usr/bin/env bash
# wine_session.sh start|stop WINE_DIR: the Wine session the Windows tests share: a prefix, an X
# server and a running wineserver. Directly where this host can execute 32-bit code; elsewhere in
# a throw-away VM (tests/lib/wine_vm.sh), booted once here and powered off by stop, whose prefix
# is prepared once and kept in a cache; tests/lib/wine_mode.sh decides which, and WINE_DIR/mode
# tells wine-run.sh what it decided. Where neither can run, the start is skipped with the reason.
# The session's processes are started apart from the test's own output, which the test runner
# would otherwise wait on, and a start that fails part-way ends what it had started.
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
action=$1 dir=$2
run="$dir/wine-run.sh"
lib="$(dirname "$0")/../lib"
vm="$lib/wine_vm.sh"
# The VM's own hard limit: far beyond what the Windows tests take, for a run that never stops it.
VM_SECONDS=1800

stop_session() {
    "$vm" poweroff "$dir"
    if [[ $(head -n 1 "$dir/mode" 2>/dev/null) == direct ]]; then
        "$run" wineserver -k </dev/null >/dev/null 2>&1
        "$run" wineserver -w </dev/null >/dev/null 2>&1
    fi
    [[ -s $dir/xvfb.pid ]] && kill "$(cat "$dir/xvfb.pid")" 2>/dev/null
    rm -rf "$dir/prefix" "$dir/display" "$dir/xvfb.pid" "$dir/mode"
}

start_direct() {
    echo direct >"$dir/mode"
    # Outlives this script: the session is for the tests that follow. -noreset: see start_xvfb.
    setsid Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$dir/display" \
        </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/xvfb.pid"
    use_display_from "$dir/display"
    mkdir -p "$dir/prefix"
    "$run" wineserver -p </dev/null >/dev/null 2>&1 || fail "wineserver did not start"
    bash "$(dirname "$0")/prepare_prefix.sh" "$run" >"$dir/wineboot.log" 2>&1 \
        || { cat "$dir/wineboot.log"; fail "could not make the Wine prefix"; }
    echo "Wine prefix $dir/prefix on display :$(cat "$dir/display")"
}

start_vm() {
    local prefix start=$SECONDS
    echo vm >"$dir/mode"
    prefix=$("$vm" prefix-dir) || fail "no Wine VM"
    "$vm" make-prefix || fail "could not make the Wine VM's prefix"
    "$vm" boot "$dir" "$prefix" overlay "$VM_SECONDS" || fail "the Wine VM did not start"
    # Started once here, so that each test does not pay for it: the server stays up, and Wine's
    # own services run before the first test starts a program.
    "$run" wineserver -p </dev/null >/dev/null 2>&1 || fail "wineserver did not start in the VM"
    "$run" wine wineboot </dev/null >"$dir/wineboot.log" 2>&1 \
        || { cat "$dir/wineboot.log"; fail "Wine did not start in the VM"; }
    echo "Wine session in a VM (prefix $prefix, kept read-only), ready in $((SECONDS - start)) s"
}

case $action in
start)
    stop_session  # whatever an interrupted earlier run left
    started=false
    trap '$started || stop_session; end_test' EXIT
    decided=$("$lib/wine_mode.sh")
    case $(head -n 1 <<<"$decided") in
    direct) start_direct ;;
    vm) start_vm ;;
    *)
        echo "$decided" >"$dir/mode"
        started=true  # the wrapper reads the reason from the mode file
        skip "$(tail -n +2 <<<"$decided")"
        ;;
    esac
    started=true
    ;;
stop)
    stop_session
    echo "Wine session ended"
    ;;
esac
