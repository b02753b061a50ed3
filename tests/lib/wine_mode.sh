#!/usr/bin/env bash
# How 32-bit Wine runs on this host, for the Windows tests, the benchmark and the set-up
# scripts alike; the one place that decides it, and the settings every Wine here runs with.
#   direct  this host executes 32-bit x86 code: Wine runs here
#   vm      it cannot, but the throw-away VM can run here (tests/lib/wine_vm.sh): Wine runs in it
#   skip    neither can: nothing runs Wine, and the reason says why
#
#   wine_mode.sh           prints the mode; for skip, the reason on a second line
#   wine_mode.sh settings  the environment every Wine here runs with, NAME=VALUE one a line
# (A test asks the build's wrapper instead, wine-run.sh --why-not, which reads what its session
# decided here.)
set -uo pipefail
lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

mode() {
    local reason vm_reason
    if reason=$(python3 "$lib/i386_host.py"); then
        echo direct
    elif ! vm_reason=$("$lib/wine_vm.sh" why-not); then
        echo vm
    else
        printf 'skip\n%s\n' "$reason; $vm_reason"
    fi
}

case ${1:-} in
"") mode ;;
settings)
    echo "WINEARCH=win32"
    # No Mono or Gecko installers on first start, and no debugger on a crash, which would wait
    # for a console that nobody has: the program ends instead.
    echo "WINEDLLOVERRIDES=mscoree=;mshtml=;winedbg.exe=d"
    ;;
*)
    echo "usage: see the top of $0" >&2
    exit 2
    ;;
esac
