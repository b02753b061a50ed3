#!/usr/bin/env bash
# A display is named, but the box cannot be had: the dialog module is missing, cannot be
# trusted, was built by another build of the program, or GTK cannot be loaded. The report line
# goes to standard output with status 0, as without a display, promptly, and one line on
# standard error names what is wrong. The module is taken from one place only, the one the
# program's build put it in: beside the build tree's program, in the installed folder from the
# installed program's; never the other, the current folder or a folder the environment names.
# It must be a regular file, in a folder, each owned by root or by the program's owner and
# writable by neither group nor others. A module of another build is refused before any of its
# code runs: its constructor, which marks a file and exits with 1, never runs. Where the
# program's folder cannot be known (started from a memfd, or through the dynamic loader), the
# line says so rather than name a module in some other place.
# Usage: dialog_refused_test.sh PROGRAM INSTALLED_PROGRAM INSTALLED_FOLDER OTHER_BUILD_MODULE
#                               [module|ownership|without-gtk|without-proc]
# INSTALLED_FOLDER is where the installed program looks, relative to its own folder.
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
source "$(dirname "$0")/../lib/show_dialog.sh"
program=$1 installed_program=$2 installed_folder=$3 other_build=$4 mode=${5:-module}
module=$(dirname "$program")/cpureport-dialog.so
# Whatever the caller's umask, the layouts made here are writable by their owner alone.
umask 022
# A refused box ends with the line after the measurement (2.5 s): never near this.
BOUND_S=15
MARK="$TEST_TMP/constructor-ran"
export CPUREPORT_TEST_MARK="$MARK"
FAILURES=()

# failed LABEL WHAT: notes that the case LABEL failed; the test fails once all have run.
failed() {
    echo "FAIL: $1: $2" >&2
    ((${#FAILURES[@]} > 0)) && [[ ${FAILURES[-1]} == "$1" ]] || FAILURES+=("$1")
}

# check_refused LABEL EXPECTED_ERROR COMMAND...: runs COMMAND, the program in it, where the box
# must be refused; EXPECTED_ERROR is a pattern the line on standard error must match.
check_refused() {
    local label=$1 expected=$2 status line
    shift 2
    rm -f "$MARK"
    timeout -k 5 "$BOUND_S" "$@" </dev/null >"$TEST_TMP/output" 2>"$TEST_TMP/errors"
    status=$?
    line=$(cat "$TEST_TMP/output")
    echo "$label: status $status; output: $line; standard error: $(cat "$TEST_TMP/errors")"
    if ((status == 124 || status == 137)); then
        failed "$label" "still running after $BOUND_S s (a box, or a hang)"
        return
    fi
    ((status == 0)) || failed "$label" "exit status $status, expected 0"
    [[ ! -e $MARK ]] || failed "$label" "the module's constructor ran"
    [[ $line =~ $REPORT_LINE ]] || failed "$label" "no report line"
    [[ $(without_late_word "$TEST_TMP/errors" | wc -l) -eq 1 ]] \
        || failed "$label" "not one line on standard error"
    grep -Eq "$expected" "$TEST_TMP/errors" \
        || failed "$label" "standard error does not say '$expected'"
}

# check_taken LABEL COMMAND...: runs COMMAND, the program in it, whose module must be taken: its
# box appears, Return dismisses it, the program ends with 1 (OK), and nothing is said on
# standard error. On a loaded machine a run whose box came later than the program
# waits for it is taken again (show_box_in_tries).
check_taken() {
    local label=$1
    shift
    show_box_in_tries "$label" "$TEST_TMP/output" "$TEST_TMP/errors" "$@"
    press_on_box Return
    end_program "$label, Return"
    echo "$label: box after $ELAPSED_MS ms, status $STATUS; output: $(cat "$TEST_TMP/output");" \
         "standard error: $(cat "$TEST_TMP/errors")"
    ((STATUS == 1)) || failed "$label" "exit status $STATUS after Return, expected 1"
    [[ -z $(without_late_word "$TEST_TMP/errors") ]] \
        || failed "$label" "standard error: $(cat "$TEST_TMP/errors")"
}

# program_in FOLDER [MODULE [PROGRAM]]: a copy of PROGRAM (the build tree's by default) in
# FOLDER, with MODULE beside it as its dialog module; prints the copy's path.
program_in() {
    mkdir -p "$1"
    cp "${3:-$program}" "$1/cpureport"
    [[ -z ${2:-} ]] || cp "$2" "$1/cpureport-dialog.so"
    echo "$1/cpureport"
}

# installed_in ROOT [MODULE]: the installed program in ROOT/bin, with MODULE where it looks;
# prints the program's path.
installed_in() {
    program_in "$1/bin" "" "$installed_program" >/dev/null
    mkdir -p "$1/bin/$installed_folder"
    [[ -z ${2:-} ]] || cp "$2" "$1/bin/$installed_folder/cpureport-dialog.so"
    echo "$1/bin/cpureport"
}

# The layouts, one a case: layout_KEY FOLDER lays the case out in FOLDER and sets RUN to the
# command that runs its program.
layout_beside() { RUN=("$(program_in "$1" "$module")"); }
layout_installed() { RUN=("$(installed_in "$1" "$module")"); }
layout_missing() { RUN=("$(program_in "$1")"); }
layout_not_elf() {
    echo "not an ELF object" >"$1.so"
    RUN=("$(program_in "$1" "$1.so")")
}
layout_other_build() { RUN=("$(program_in "$1" "$other_build")"); }
# Started from a copy in memory (a memfd, as fexecve runs one), whose file is in no folder; its
# name, anyone's to choose, holds a newline, which must not start a line of its own.
layout_memory_file() {
    RUN=(/usr/bin/python3 -c 'import os, sys
copy = os.memfd_create("cpu\nreport", 0)
os.write(copy, open(sys.argv[1], "rb").read())
os.execv("/proc/self/fd/%d" % copy, ["cpureport"])' "$(program_in "$1" "$module")")
}
# Started through the dynamic loader, which the kernel then takes for the program.
layout_through_loader() {
    local loader
    loader=$(readelf --program-headers "$program" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p')
    RUN=("$loader" "$(program_in "$1" "$module")")
}
# A working module in the current folder, and in a folder the environment names.
layout_elsewhere() {
    mkdir -p "$1" && cp "$module" "$1/"
    RUN=(bash -c 'cd "$1" && LD_LIBRARY_PATH="$1" exec "$2"' bash "$1" "$(program_in "$1/program")")
}
layout_tree_installed_place() {
    RUN=("$(program_in "$1/bin")")
    mkdir -p "$1/bin/$installed_folder" && cp "$module" "$1/bin/$installed_folder/"
}
layout_installed_beside() {
    RUN=("$(installed_in "$1")")
    cp "$module" "$1/bin/"
}
layout_symlink() {
    RUN=("$(program_in "$1")")
    cp "$module" "$1/elsewhere.so" && ln -s elsewhere.so "$1/cpureport-dialog.so"
}
layout_folder_symlink() {
    RUN=("$(installed_in "$1")")
    mkdir -p "$1/real" && cp "$module" "$1/real/"
    rmdir "$1/bin/$installed_folder" && ln -s "$1/real" "$1/bin/$installed_folder"
}
layout_fifo() {
    RUN=("$(program_in "$1")")
    mkfifo "$1/cpureport-dialog.so"
}
layout_group_writable() {
    RUN=("$(program_in "$1" "$module")")
    chmod g+w "$1/cpureport-dialog.so"
}
layout_open_folder() {
    RUN=("$(program_in "$1" "$module")")
    chmod 1777 "$1"
}
layout_no_proc() {
    RUN=(unshare --mount --propagation private
         bash -c 'mount -t tmpfs none /proc && exec "$1"' bash "$(program_in "$1" "$module")")
}
# Files of another user's, which only root can make.
layout_owned_module() {
    RUN=("$(program_in "$1" "$module")")
    chown nobody "$1/cpureport-dialog.so"
}
layout_owned_folder() {
    RUN=("$(program_in "$1" "$module")")
    chown nobody "$1"
}
# The user nobody plants a module where a build-tree program one folder down would find it as
# an installed one: /tmp/lib/cpureport/ for a program in /tmp/x/.
layout_planted() {
    RUN=("$(program_in "$1/x")")
    mkdir -p "$1/lib/cpureport" && cp "$other_build" "$1/lib/cpureport/cpureport-dialog.so"
    chown -R nobody "$1/lib"
}
# The program's owner need not be root: a program of nobody's takes nobody's module.
layout_nobodys() {
    RUN=("$(program_in "$1" "$module")")
    chown nobody "$1" "$1/cpureport" "$1/cpureport-dialog.so"
}

# refused KEY LABEL PATTERN: the case laid out by layout_KEY in a folder named KEY, where the
# box is refused with a line on standard error matching PATTERN.
refused() {
    "layout_$1" "$TEST_TMP/$1"
    check_refused "$2" "$3" "${RUN[@]}"
}

# taken KEY LABEL: the case laid out by layout_KEY, where the module is taken.
taken() {
    "layout_$1" "$TEST_TMP/$1"
    check_taken "$2" "${RUN[@]}"
}

start_xvfb
case $mode in
module)
    taken beside "build tree: module beside the program"
    taken installed "installed: module in $installed_folder"
    refused missing "module missing" "/missing/cpureport-dialog\.so is not installed"
    refused not_elf "module not an ELF object" \
        "/not_elf/cpureport-dialog\.so is not this program's dialog module: not an ELF object"
    refused other_build "module of another build, which exits at load" \
        "built with this program \(its build ID is [0-9a-f]{40}, not [0-9a-f]{40}\)$"
    refused memory_file "started from a memfd" \
        "looked for from the program's folder, and the program's file"\
" \(/memfd:cpu\?report \(deleted\)\) is in none"
    refused through_loader "started through the dynamic loader" \
        "looked for from the program's folder, which is not known:"\
" the program was started through the dynamic loader"
    refused elsewhere "module only in the current folder and in LD_LIBRARY_PATH" \
        "/elsewhere/program/cpureport-dialog\.so is not installed"
    refused tree_installed_place "build tree: module only in $installed_folder" \
        "/tree_installed_place/bin/cpureport-dialog\.so is not installed"
    refused installed_beside "installed: module only beside the program" \
        "/installed_beside/bin/$installed_folder/cpureport-dialog\.so is not installed"
    refused symlink "module a symbolic link" "/symlink/cpureport-dialog\.so is a symbolic link"
    refused folder_symlink "installed: module's folder a symbolic link" \
        "/folder_symlink/bin/$installed_folder is a symbolic link"
    refused fifo "a FIFO at the module's place" "/fifo/cpureport-dialog\.so is not a regular file"
    refused group_writable "module writable by its group" \
        "/group_writable/cpureport-dialog\.so is writable by its group or others"
    refused open_folder "module's folder writable by others, as /tmp is" \
        "/open_folder is writable by its group or others"
    ;;
ownership)
    chown nobody "$TEST_TMP" 2>/dev/null && chown "$EUID" "$TEST_TMP" \
        || skip "cannot give a file to the user nobody here (not root)"
    refused owned_module "module owned by another user" \
        "/owned_module/cpureport-dialog\.so is owned by user [0-9]+, neither root nor"
    refused owned_folder "module's folder owned by another user" \
        "/owned_folder is owned by user [0-9]+, neither root nor"
    refused planted "module planted by another user at ../lib/cpureport/" \
        "/planted/x/cpureport-dialog\.so is not installed"
    taken nobodys "module owned by the program's owner, not root"
    ;;
without-proc)
    # /proc hidden under an empty file system in a mount namespace of the test's own: the
    # program cannot find its own file, and must say so rather than call the module missing.
    unshare --mount --propagation private mount -t tmpfs none /proc 2>/dev/null \
        || skip "cannot hide /proc in a mount namespace here (unshare --mount, mount -t tmpfs)"
    refused no_proc "/proc not mounted" "/proc is not mounted"
    ;;
without-gtk)
    # GTK made unloadable in a mount namespace of the test's own: its library file read as empty.
    gtk=$(readlink -f "$(ldconfig -p | awk '/libgtk-3\.so\.0 .*x86-64/ {print $NF; exit}')")
    [[ -f $gtk ]] || fail "no libgtk-3.so.0 found"
    : >"$TEST_TMP/empty"
    unshare --mount --propagation private true 2>/dev/null \
        || skip "cannot make a mount namespace here (unshare --mount)"
    check_refused "GTK unloadable" "libgtk-3\.so\.0.*libgtk-3-0" \
        unshare --mount --propagation private \
        bash -c 'mount --bind "$1" "$2" && exec "$3"' bash "$TEST_TMP/empty" "$gtk" "$program"
    ;;
esac
((${#FAILURES[@]} == 0)) || fail "${#FAILURES[@]} case(s) failed: $(printf '%s; ' "${FAILURES[@]}")"
echo "every case ended as it should"
