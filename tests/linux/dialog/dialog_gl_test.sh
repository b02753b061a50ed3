#!/usr/bin/env bash
# The dialog draws nothing with GL, so showing it opens no GL library; a GDK_GL the user has set
# is theirs to keep, and GDK then loads GL as it would for any program.
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
program=$1
skip_unless_strace_works
trace="$TEST_TMP/trace"
# Every attempt counts, found or not: a host without GL still shows GDK looking for it.
GL_LIBRARY='lib(GL|GLX|EGL|GLESv2|OpenGL)[^/"]*\.so[^/"]*"|[^/"]*_dri\.so"'

# gl_libraries: the GL libraries the last run looked for, by name, on one line.
gl_libraries() {
    grep -Eo "$GL_LIBRARY" "$trace" | tr -d '"' | sort -u | tr '\n' ' '
}

# show_dialog ENV...: shows the dialog under strace with that environment added, then Return.
show_dialog() {
    start_xvfb
    show_box_in_tries "$*" /dev/null "$TEST_TMP/errors" \
        env "$@" strace -f --seccomp-bpf -I 1 -qq -e trace=open,openat -o "$trace" "$program"
    press_on_box Return
    end_program "Return, $*" 10
    expect_dismissed "Return, $*" "$STATUS"
    kill "$XVFB_PID"
    wait "$XVFB_PID" 2>/dev/null  # not the session bus, which stays
}

show_dialog -u GDK_GL
opened=$(gl_libraries)
echo "GDK_GL unset: GL libraries looked for: ${opened:-none}"
[[ -z $opened ]] || fail "the dialog looked for GL: $opened"

show_dialog GDK_GL=always
opened=$(gl_libraries)
echo "GDK_GL=always: GL libraries looked for: $opened"
[[ -n $opened ]] || fail "the user's GDK_GL=always was overridden: no GL library looked for"
