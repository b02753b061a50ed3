#!/usr/bin/env bash
# Takes the README's pictures: each program's box as a user sees it, under a window manager (so
# the title bar shows the caption) on a private X server, and the Linux box on a Wayland desktop
# (weston's). Builds what it needs first. The Windows picture is taken in the Windows tests' Wine
# session: directly where this host can run 32-bit code, else in their throw-away VM; where
# neither can run it is left as it is. A fourth picture shows the Linux box of a run whose
# measurement was held up (stopped 0.6 s), saying under the line how high the figure may read.
# Usage: scripts/screenshots.sh [x11] [late] [windows] [wayland]: those pictures only; all
# four without an argument.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${LINUX_BUILD_PACKAGES[@]}" xvfb xauth xdotool imagemagick openbox weston
source tests/lib/helpers.sh
source tests/linux/lib/show_dialog.sh

cmake --preset linux -B build/run -DBUILD_TESTING=OFF >/dev/null
cmake --build build/run --parallel 2

start_xvfb
openbox </dev/null >/dev/null 2>&1 &
BACKGROUND_PIDS+=($!)

# shoot OUTPUT COMMAND...: runs COMMAND, waits for its "CPU info" box, and keeps a picture of
# the box with some of the desktop around it; then dismisses it with Return. The X tools run
# through "${on_display[@]}": nothing for the private server, the Wine session's wrapper for it.
# With STOP_SECONDS, the program is stopped that long in its measurement first.
on_display=()
shoot() {
    local output=$1 window pid
    shift
    "$@" </dev/null >/dev/null 2>&1 &
    pid=$!
    BACKGROUND_PIDS+=("$pid")
    if [[ -n ${STOP_SECONDS:-} ]]; then
        wait_for measuring "$pid" || fail "the program was never seen in its measurement"
        kill -STOP "$pid"
        sleep "$STOP_SECONDS"
        kill -CONT "$pid"
    fi
    window=$(timeout 240 "${on_display[@]}" \
        xdotool search --sync --onlyvisible --name '^CPU info$' | head -n 1)
    [[ -n $window ]] || fail "no window named 'CPU info' appeared for $*"
    sleep 1  # let it draw
    "${on_display[@]}" import -window root -crop "${CROP:-400x200+200+200}" +repage "$output"
    "${on_display[@]}" xdotool windowfocus --sync "$window" key Return
    echo "wrote $output"
}

# weston_screenshot FILE: the whole Wayland screen, as weston-screenshooter takes it (weston
# allows it with --debug), into FILE.
weston_screenshot() {
    local shots="$TEST_TMP/shots"
    rm -rf "$shots" && mkdir -p "$shots"
    (cd "$shots" && weston-screenshooter) || fail "weston-screenshooter failed"
    mv "$shots"/*.png "$1"
}

# shoot_wayland OUTPUT COMMAND...: the same on weston's desktop. Its shell places a window where
# it likes, so the box is found as what changed on the screen below the panel; the headless
# compositor has no keyboard to give it focus, so it is drawn as a window in the background is.
shoot_wayland() {
    local output=$1 pid box
    shift
    start_weston
    start_program /dev/null /dev/null "$@"
    pid=$PROGRAM_PID
    await_box
    ((BOX_SHOWN)) || fail "weston saw no window titled 'CPU info' drawn"
    sleep 0.5  # let it draw
    weston_screenshot "$TEST_TMP/box.png"
    kill "$pid"  # no seat to press OK with
    wait "$pid" || true  # ended by SIGTERM
    sleep 1  # weston fades the window out
    weston_screenshot "$TEST_TMP/desktop.png"
    read -r width height x y < <(convert "$TEST_TMP/desktop.png" "$TEST_TMP/box.png" \
        -compose difference -composite -crop 800x560+0+40 +repage -fuzz 5% -trim \
        -format '%w %h %X %Y\n' info:)
    x=$((x + width / 2 - 200)) y=$((y + 40 + height / 2 - 100))
    x=$((x < 0 ? 0 : x > 400 ? 400 : x)) y=$((y < 0 ? 0 : y > 400 ? 400 : y))
    convert "$TEST_TMP/box.png" -crop "400x200+$x+$y" +repage "$output"
    echo "wrote $output"
}

# windows_box: the Windows program's box, in the Wine session of the Windows tests.
windows_box() {
    ensure_packages "${WIN32_PACKAGES[@]}"
    ensure_wine_vm_kernel
    cmake --preset win32 -DBUILD_TESTING=ON >/dev/null
    cmake --build --preset win32 --target cpureport
    local run=build/win32/wine/wine-run.sh reason
    if reason=$("$run" --why-not); then
        echo "docs/windows-box.png left as it is: $reason"
        return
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
    on_display=()
    session stop >/dev/null
    trap end_test EXIT
}

# As installed, so that the window carries the program's own icon.
cmake --install build/run --prefix "$TEST_TMP/installed" >/dev/null
export XDG_DATA_DIRS="$TEST_TMP/installed/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
# wanted NAME: whether the picture NAME was asked for.
PICTURES=("$@")
(($# > 0)) || PICTURES=(x11 late windows wayland)
wanted() {
    [[ " ${PICTURES[*]} " == *" $1 "* ]]
}
! wanted x11 || shoot docs/linux-dialog.png "$TEST_TMP/installed/bin/cpureport"
! wanted late || STOP_SECONDS=0.6 CROP=560x240+120+180 \
    shoot docs/linux-dialog-late.png "$TEST_TMP/installed/bin/cpureport"
! wanted windows || windows_box
# Last: weston takes over XDG_RUNTIME_DIR and drops DISPLAY.
! wanted wayland || shoot_wayland docs/linux-wayland-dialog.png "$TEST_TMP/installed/bin/cpureport"
