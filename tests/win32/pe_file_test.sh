#!/usr/bin/env bash
# The Windows program as a file: a 32-bit GUI program that starts at CpuInfoMain, imports the
# eight functions the report calls and the six its timed wait needs, and nothing else, has no
# writable section, carries the header flags of a program built for today's Windows, and is
# small (at most 8 KiB).
# Usage: pe_file_test.sh PROGRAM LINK_MAP
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
program=$1 map=$2
objdump=i686-w64-mingw32-objdump
failures=0
check() {  # check DESCRIPTION EXPECTED ACTUAL
    if [[ $2 == "$3" ]]; then
        echo "ok: $1"
    else
        printf 'FAIL: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
        failures=$((failures + 1))
    fi
}

headers=$($objdump -p "$program")
check "PE32 for i386" "pei-i386" "$($objdump -f "$program" | sed -n 's/.*file format //p')"
check "GUI subsystem" "00000002 (Windows GUI)" \
    "$(sed -n 's/^Subsystem[[:space:]]*//p' <<<"$headers" | tr -s '\t ' ' ')"

# Under each "DLL Name:" line: address, hint, name.
imports=$(awk '/DLL Name:/ {dll = $3; next} /^$/ {dll = ""}
    dll && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print dll, $3}' <<<"$headers" \
    | sort | paste -sd ' ')
check "imports" "KERNEL32.dll CloseHandle KERNEL32.dll CreateWaitableTimerExW \
KERNEL32.dll ExitProcess KERNEL32.dll GetCurrentProcess KERNEL32.dll GetCurrentThread \
KERNEL32.dll QueryPerformanceCounter KERNEL32.dll QueryPerformanceFrequency \
KERNEL32.dll SetPriorityClass KERNEL32.dll SetThreadPriority KERNEL32.dll SetWaitableTimer \
KERNEL32.dll Sleep KERNEL32.dll WaitForSingleObject USER32.dll MessageBoxW USER32.dll wsprintfW" \
    "$imports"

# Each section's flags follow its header line. The loader fills the import address table in
# through a writable mapping of its own, so not even that needs a writable section.
writable=$($objdump -h "$program" | awk '/^ +[0-9]+ / {name = $2; next}
    name && !/READONLY/ {print name} {name = ""}' | paste -sd ' ')
check "no writable section" "" "$writable"

# Loaded at a random base, which needs the relocations; data never executed; no shims for
# Terminal Server sessions; and a program for Vista and later, the oldest its manifest names.
check "DLL characteristics" "DYNAMIC_BASE NX_COMPAT TERMINAL_SERVICE_AWARE" \
    "$(sed -n '/^DllCharacteristics/,/^[A-Z]/{/^[[:space:]]/p}' <<<"$headers" | xargs)"
check "relocations kept" "" "$(grep -x '[[:space:]]*relocations stripped' <<<"$headers")"
check "relocation table" "yes" \
    "$(awk '/Base Relocation Directory/ {print ($3 != "00000000" ? "yes" : "no")}' <<<"$headers")"
check "subsystem and OS version" "6.0 6.0" "$(awk '
    {version[$1] = $2}
    END {print version["MajorSubsystemVersion"] "." version["MinorSubsystemVersion"],
               version["MajorOSystemVersion"] "." version["MinorOSystemVersion"]}' <<<"$headers")"

entry=$($objdump -f "$program" | sed -n 's/^start address 0x0*//p')
main=$(awk '$2 == "CpuInfoMain@0" {sub(/^0x0*/, "", $1); print $1}' "$map")
check "starts at CpuInfoMain" "${main:-CpuInfoMain not in the link map}" "$entry"

size=$(stat -c %s "$program")
echo "size: $size bytes"
((size <= 8192)) || { echo "FAIL: $size bytes, more than 8 KiB" >&2; failures=$((failures + 1)); }
exit $((failures > 0))
