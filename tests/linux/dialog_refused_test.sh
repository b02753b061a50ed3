#!/usr/bin/env bash
# A display is named, but the box cannot be had: the dialog module is missing, cannot be loaded,
# was built for another version of the program, or GTK cannot be loaded. The report line goes
# to standard output with status 0, as without a display, and one line on standard error names
# what is missing. Nothing in a module of another version is called (its functions abort), and
# the module is looked for only where the program sits, not in the current folder.
# Usage: dialog_refused_test.sh PROGRAM OTHER_VERSION_MODULE [without-gtk]
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
program=$1 other_version=$2 case=${3:-module}
module=$(dirname "$program")/cpureport-dialog.so

# check_refused LABEL EXPECTED_ERROR COMMAND...: runs COMMAND, the program in it, with the box
# refused; EXPECTED_ERROR is a pattern the line on standard error must match.
check_refused() {
    local label=$1 expected=$2 status line
    shift 2
    timeout 30 "$@" </dev/null >"$TEST_TMP/output" 2>"$TEST_TMP/errors"
    status=$?
    line=$(cat "$TEST_TMP/output")
    echo "$label: status $status; output: $line; standard error: $(cat "$TEST_TMP/errors")"
    ((status == 0)) || fail "$label: exit status $status, expected 0"
    [[ $line =~ ^.{12}\ at\ [0-9]+\ MHz$ ]] || fail "$label: no report line"
    [[ $(wc -l <"$TEST_TMP/errors") -eq 1 ]] || fail "$label: not one line on standard error"
    grep -Eq "$expected" "$TEST_TMP/errors" || fail "$label: standard error does not say '$expected'"
}

# program_in FOLDER [MODULE]: a copy of the program in FOLDER, with MODULE beside it as its
# dialog module; prints the copy's path.
program_in() {
    mkdir -p "$1"
    cp "$program" "$1/cpureport"
    [[ -z ${2:-} ]] || cp "$2" "$1/cpureport-dialog.so"
    echo "$1/cpureport"
}

start_xvfb
if [[ $case == without-gtk ]]; then
    # GTK made unloadable in a mount namespace of the test's own: its library file read as empty.
    gtk=$(readlink -f "$(ldconfig -p | awk '/libgtk-3\.so\.0 .*x86-64/ {print $NF; exit}')")
    [[ -f $gtk ]] || fail "no libgtk-3.so.0 found"
    : >"$TEST_TMP/empty"
    unshare --mount --propagation private true 2>/dev/null \
        || skip "cannot make a mount namespace here (unshare --mount)"
    check_refused "GTK unloadable" "libgtk-3\.so\.0.*libgtk-3-0" \
        unshare --mount --propagation private \
        bash -c 'mount --bind "$1" "$2" && exec "$3"' bash "$TEST_TMP/empty" "$gtk" "$program"
    exit 0
fi

check_refused "module missing" "cpureport-dialog\.so is not installed" \
    "$(program_in "$TEST_TMP/alone")"
echo "not an ELF object" >"$TEST_TMP/broken.so"
check_refused "module unloadable" "/broken/cpureport-dialog\.so: [a-z]" \
    "$(program_in "$TEST_TMP/broken" "$TEST_TMP/broken.so")"
check_refused "module of another version" "not version .* \(it is version 0\.0\.0-other\)" \
    "$(program_in "$TEST_TMP/other" "$other_version")"
# A working module in the current folder, and in a folder the environment names, is not taken.
alone=$(program_in "$TEST_TMP/alone-again")
cp "$module" "$TEST_TMP/cpureport-dialog.so"
check_refused "module only in the current folder and in LD_LIBRARY_PATH" "is not installed" \
    bash -c 'cd "$1" && LD_LIBRARY_PATH="$1" exec "$2"' bash "$TEST_TMP" "$alone"
