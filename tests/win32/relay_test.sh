#!/usr/bin/env bash
# The Windows program's own calls into Windows, in order, as Wine's relay trace shows them:
# realtime priority for the process and time-critical for the thread (on the pseudo-handles
# that GetCurrentProcess and GetCurrentThread return), five samples of Sleep(0) then the
# program's own 500 ms wait, the box with the report and its caption, and ExitProcess with what
# the box returned (Return: 1). Each wait reads the performance counter's frequency and the
# counter, opens a waitable timer (high-resolution first), blocks on it at least once (reading
# the counter between setting it and waiting, to time the call), closes it, and reads the
# counter last; how often it reads the counter and which timer Wine gives are
# Wine's, so each wait shows as one line once its shape has been checked. Wine names a function
# by the module that holds it, which a forwarded one does not say, so the module is dropped.
# The prefix traces only calls made from the program itself (tests/win32/prefix.reg).
# GetCurrentProcess and GetCurrentThread are not relayed by Wine, nor is wsprintfW, which takes
# a variable argument list; the emulated-CPU test checks those.
# Usage: relay_test.sh WINE_RUN PROGRAM
set -uo pipefail
source "$(dirname "$0")/../lib/helpers.sh"
source "$(dirname "$0")/show_box.sh"
run=$1 program=$2
trace="$TEST_TMP/trace"
# Tracing every call that Wine relays slows the box's start in the VM about tenfold: the box
# that comes in 30 s untraced had not come in 240 s on a fresh machine (218,680 calls traced).
BOX_SECONDS=600
if reason=$("$run" --why-not); then skip "$reason"; fi

WINEDEBUG=-all,+relay show_box "$run" "$program" "$trace" \
    || { show_trace "$trace"; fail "no box: Wine's desktop process failed to start"; }

# The program's own calls are those that return into its image (Wine loads it at its preferred
# base): Wine also relays calls from code in no module, such as its own thread start and the
# dialog's callbacks. "0024:Call KERNEL32.Sleep(000001f4) ret=00401234" becomes
# "Sleep(000001f4)"; a pointer before a string argument is dropped, the string kept.
calls=$(/usr/bin/python3 - "$program" "$trace" <<'PYTHON'
import pefile, re, sys
header = pefile.PE(sys.argv[1], fast_load=True).OPTIONAL_HEADER
base, end = header.ImageBase, header.ImageBase + header.SizeOfImage
WAIT = re.compile(r"(Rtl)?QueryPerformance(Counter|Frequency)|CreateWaitableTimerExW|"
                  r"SetWaitableTimer|WaitForSingleObject|CloseHandle")
HIGH_RESOLUTION_TIMER = "CreateWaitableTimerExW(00000000,00000000,00000002,00100002)"
TIMER = "CreateWaitableTimerExW(00000000,00000000,00000000,00100002)"


def wait_shape(calls):
    """What is wrong with one wait's calls, or None."""
    names = [re.sub(r"^Rtl", "", call.split("(")[0]) for call in calls]
    squeezed = [n for i, n in enumerate(names) if i == 0 or n != names[i - 1]
                or n != "QueryPerformanceCounter"]
    opened = [call for call in calls if call.startswith("CreateWaitableTimerExW")]
    if names[:2] != ["QueryPerformanceFrequency", "QueryPerformanceCounter"]:
        return "does not start by reading the counter's frequency and the counter"
    if opened not in ([HIGH_RESOLUTION_TIMER], [HIGH_RESOLUTION_TIMER, TIMER]):
        return f"opens {opened}, not a high-resolution timer, then where refused another"
    # The counter may be read between setting the timer and waiting on it (to time the call).
    if "SetWaitableTimer WaitForSingleObject" not in " ".join(
            n for n in squeezed if n != "QueryPerformanceCounter"):
        return "never blocks on its timer"
    if (names.count("CloseHandle") != 1
            or squeezed[-2:] != ["CloseHandle", "QueryPerformanceCounter"]):
        return "does not close its timer once and then read the counter"
    return None


lines, wait = [], []
with open(sys.argv[2], errors="replace") as trace:
    for line in trace:
        call = re.match(r"[0-9a-f]+:Call \w+\.(\S+?\(.*\)) ret=([0-9a-f]+)$", line.rstrip("\n"))
        if not (call and base <= int(call.group(2), 16) < end):
            continue
        text = re.sub(r'[0-9a-f]{8} L"', 'L"', call.group(1))
        if WAIT.match(text):
            wait.append(text)
            continue
        if wait:
            problem = wait_shape(wait)
            lines.append("the 500 ms wait" + (f": {problem}: {' '.join(wait)}" if problem else ""))
            wait = []
        lines.append(text)
if wait:
    lines.append(f"the 500 ms wait, the program's last call: {' '.join(wait)}")
print("\n".join(lines))
PYTHON
)
[[ -n $calls ]] || { show_trace "$trace"; fail "no relayed call returns into the program's image"; }
sample=$'Sleep(00000000)\nthe 500 ms wait'
expected="SetPriorityClass(ffffffff,00000100)
SetThreadPriority(fffffffe,0000000f)
$sample
$sample
$sample
$sample
$sample
MessageBoxW(00000000,L\"TEXT\",L\"CPU info\",00000000)
ExitProcess(00000001)"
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
