#!/usr/bin/env bash
# Takes the README's pictures: each program's box as a user sees it, under a window manager (so
# the title bar shows the caption) on a private X server. Builds what it needs first. The
# Windows picture is taken in the Windows tests' Wine session: directly where this host can run
# 32-bit code, else in their throw-away VM; where neither can run it is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${LINUX_BUILD_PACKAGES[@]}" xvfb xauth xdotool imagemagick openbox
source tests/lib/helpers.sh

cmake --preset linux -B build/run -DBUILD_TESTING=OFF >/dev/null
cmake --build build/run --parallel 2

start_xvfb
openbox </dev/null >/dev/null 2>&1 &
BACKGROUND_PIDS+=($!)

# shoot OUTPUT COMMAND...: runs COMMAND, waits for its "CPU info" box, and keeps a picture of
# the box with some of the desktop around it; then dismisses it with Return. The X tools run
# through "${on_display[@]}": nothing for the private server, the Wine session's wrapper for it.
on_display=()
shoot() {
    local output=$1 window
    shift
    "$@" </dev/null >/dev/null 2>&1 &
    BACKGROUND_PIDS+=($!)
    window=$(timeout 240 "${on_display[@]}" xdotool search --sync --onlyvisible --name '^CPU info$' \
             | head -n 1)
    [[ -n $window ]] || fail "no window named 'CPU info' appeared for $*"
    sleep 1  # let it draw
    "${on_display[@]}" import -window root -crop 400x200+200+200 +repage "$output"
    "${on_display[@]}" xdotool windowfocus --sync "$window" key Return
    echo "wrote $output"
}

# As installed, so that the window carries the program's own icon.
cmake --install build/run --prefix "$TEST_TMP/installed" >/dev/null
XDG_DATA_DIRS="$TEST_TMP/installed/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
    shoot docs/linux-dialog.png "$TEST_TMP/installed/bin/cpureport"
ensure_packages "${WIN32_PACKAGES[@]}"
ensure_wine_vm_kernel
cmake --preset win32 -DBUILD_TESTING=ON >/dev/null
cmake --build --preset win32 --target cpureport
run=build/win32/wine/wine-run.sh
if reason=$("$run" --why-not); then
    echo "docs/windows-box.png left as it is: $reason"
    exit 0
fi
session() { bash tests/win32/wine_session.sh "$1" build/win32/wine; }
trap 'session stop >/dev/null; end_test' EXIT
session start
on_display=("$run")
"$run" openbox </dev/null >/dev/null 2>&1 &
BACKGROUND_PIDS+=($!)
sleep 5  # openbox takes over the display (in the VM, slowly) before the box is mapped
# Written into the build folder, which the VM shares writable, then put in place.
shoot "$PWD/build/win32/windows-box.png" "$run" wine "$PWD/build/win32/cpureport.exe"
mv build/win32/windows-box.png docs/windows-box.png
