#!/usr/bin/env bash
# The Windows program's own calls into Windows, in order, as Wine's relay trace shows them:
# realtime priority for the process and time-critical for the thread (on the pseudo-handles
# that GetCurrentProcess and GetCurrentThread return), five samples of Sleep(0) then Sleep(500),
# the box with the report and its caption, and ExitProcess with what the box returned (Return:
# 1). The prefix traces only calls made from the program itself (tests/win32/prefix.reg).
# GetCurrentProcess and GetCurrentThread are not relayed by Wine, nor is wsprintfW, which takes
# a variable argument list; the emulated-CPU test checks those.
# Usage: relay_test.sh WINE_RUN PROGRAM
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
source "$(dirname "$0")/show_box.sh"
run=$1 program=$2
trace="$TEST_TMP/trace"
if reason=$("$run" --why-not); then skip "$reason"; fi

WINEDEBUG=-all,+relay show_box "$run" "$program" "$trace"

# The program's own calls are those that return into its image (Wine loads it at its preferred
# base): Wine also relays calls from code in no module, such as its own thread start and the
# dialog's callbacks. "0024:Call KERNEL32.Sleep(000001f4) ret=00401234" becomes
# "KERNEL32.Sleep(000001f4)"; a pointer before a string argument is dropped, the string kept.
calls=$(/usr/bin/python3 - "$program" "$trace" <<'PYTHON'
import pefile, re, sys
header = pefile.PE(sys.argv[1], fast_load=True).OPTIONAL_HEADER
base, end = header.ImageBase, header.ImageBase + header.SizeOfImage
with open(sys.argv[2], errors="replace") as trace:
    for line in trace:
        call = re.match(r"[0-9a-f]+:Call (\S+?\(.*\)) ret=([0-9a-f]+)$", line.rstrip("\n"))
        if call and base <= int(call.group(2), 16) < end:
            print(re.sub(r'[0-9a-f]{8} L"', 'L"', call.group(1)))
PYTHON
)
[[ -n $calls ]] || { show_trace "$trace"; fail "no relayed call returns into the program's image"; }
sample=$'KERNEL32.Sleep(00000000)\nKERNEL32.Sleep(000001f4)'
expected="KERNEL32.SetPriorityClass(ffffffff,00000100)
KERNEL32.SetThreadPriority(fffffffe,0000000f)
$sample
$sample
$sample
$sample
$sample
USER32.MessageBoxW(00000000,L\"TEXT\",L\"CPU info\",00000000)
KERNEL32.ExitProcess(00000001)"
# The report's figure is an emulated CPU's in the VM: its shape is the box test's to check.
seen=$(sed 's/MessageBoxW(00000000,L"[^"]*"/MessageBoxW(00000000,L"TEXT"/' <<<"$calls")
echo "the program's calls, as relayed (status $STATUS):"
echo "$calls"
if [[ ${seen,,} != "${expected,,}" ]]; then
    echo "expected:"
    echo "$expected"
    fail "the relayed calls differ"
fi
[[ $STATUS -eq 1 ]] || fail "exit status $STATUS, expected 1 (IDOK)"
