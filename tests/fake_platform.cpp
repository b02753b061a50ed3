/*
 * Implements the platform calls for tests. Each call appends a Call to the one Platform that State
 * returns, and counter readings and the CPUID answer are taken from that Platform's script.
 * ExitProcess jumps back into RunEntry instead of ending the test program. A test fills the
 * script, runs the code, then reads the record; NextCase or the fixture clears both between cases.
 */
#include "tests/fake_platform.h"

#include <cstdarg>

#include "app/cpu_info_main.h"
#include "platform/linux/text/wide_format.h"
#include "report/report.h"

namespace fake {

// Distinct non-null values let a test tell which handle reached SetPriorityClass and which reached
// SetThreadPriority.
const HANDLE PROCESS_HANDLE = reinterpret_cast<HANDLE>(0x1001);
const HANDLE THREAD_HANDLE = reinterpret_cast<HANDLE>(0x2002);

namespace {

std::jmp_buf* exitLanding = nullptr;
UINT exitStatus = 0;

void Record(Op op, uint64_t value = 0, HANDLE handle = nullptr) {
    State().calls.push_back(Call{op, handle, value});
}

}  // namespace

// A function-local static, built on first use, so every fake call and every test reads and writes
// the same record.
Platform& State() {
    static Platform platform;
    return platform;
}

std::vector<uint64_t> ScriptIntervals(uint64_t start, const std::vector<uint64_t>& intervals) {
    constexpr uint64_t GAP_CYCLES = 12'345;  // Sleep(0) and the loop between intervals
    std::vector<uint64_t> readings;
    uint64_t reading = start;
    // For example, start 0 and intervals {100, 100} give 0, 100, 12,445, 12,545; the gap falls
    // outside every interval, so the measured sum is still 200.
    for (uint64_t cycles : intervals) {
        readings.push_back(reading);
        reading += cycles;  // wraps past 2^64 as the counter would
        readings.push_back(reading);
        reading += GAP_CYCLES;
    }
    State().counterReadings.insert(State().counterReadings.end(), readings.begin(), readings.end());
    return readings;
}

UINT RunEntry() {
    std::jmp_buf landing;
    exitLanding = &landing;
    // setjmp returns 0 on the way in, so CpuInfoMain runs; the longjmp in ExitProcess comes back
    // here with 1, which skips the call.
    if (setjmp(landing) == 0) CpuInfoMain();
    exitLanding = nullptr;
    return exitStatus;
}

void ExpectEveryReadingUsed() {
    EXPECT_TRUE(State().counterReadings.empty())
        << State().counterReadings.size() << " scripted counter readings unread";
}

void NextCase() {
    ExpectEveryReadingUsed();
    State() = Platform{};
}

}  // namespace fake

std::ostream& operator<<(std::ostream& out, const Call& call) {
    // Indexed by the Op value, so the names must stay in the enum's order; gtest prints calls
    // through this when a comparison fails.
    static const char* const NAMES[] = {
        "GetCurrentProcess", "SetPriorityClass", "GetCurrentThread", "SetThreadPriority",
        "Cpuid", "Sleep", "ReadTimeStampCounter", "Format", "MessageBox", "ExitProcess"};
    return out << NAMES[static_cast<int>(call.op)] << "(" << call.handle << ", " << call.value
               << ")";
}

using fake::Record;
using fake::State;

HANDLE GetCurrentProcess() {
    Record(Op::GetCurrentProcess);
    return fake::PROCESS_HANDLE;
}

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
    Record(Op::SetPriorityClass, priorityClass, process);
    return TRUE;
}

HANDLE GetCurrentThread() {
    Record(Op::GetCurrentThread);
    return fake::THREAD_HANDLE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    Record(Op::SetThreadPriority, static_cast<uint64_t>(priority), thread);
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    Record(Op::Sleep, milliseconds);
}

CpuidRegisters ExecuteCpuid(uint32_t leaf) {
    Record(Op::Cpuid, leaf);
    return State().cpuid;
}

uint64_t ReadTimeStampCounter() {
    // Returns 0 after the failure instead of stopping, so the code under test runs on and later
    // expectations still report.
    if (State().counterReadings.empty()) {
        ADD_FAILURE() << "counter read more often than scripted";
        return 0;
    }
    uint64_t reading = State().counterReadings.front();
    State().counterReadings.pop_front();
    Record(Op::ReadTimeStampCounter, reading);
    return reading;
}

// Records the two arguments the report passes ("%hs", then "%lu") and formats as the Linux
// backend does.
int wsprintfW(WCHAR* buffer, const WCHAR* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list forRecord;
    // The record reads from a copy, so arguments still starts at the vendor when FormatWide takes
    // it.
    va_copy(forRecord, arguments);
    // Copied into a std::string because the vendor array belongs to the caller's frame, which is
    // gone when the test reads it.
    State().formattedVendor = va_arg(forRecord, const char*);
    Record(Op::Format, va_arg(forRecord, uint32_t));
    va_end(forRecord);
    State().formatBuffer = buffer;
    State().format = format;
    int length = FormatWide(buffer, REPORT_TEXT_CAPACITY, format, arguments);
    va_end(arguments);
    return length;
}

int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style) {
    Record(Op::MessageBox, style);
    State().boxOwner = owner;
    State().boxText = text;
    State().boxCaption = caption;
    State().boxStyle = style;
    return State().messageBoxResult;
}

void ExitProcess(UINT exitCode) {
    Record(Op::ExitProcess, exitCode);
    // Without a landing set by RunEntry, longjmp has no valid place to return to.
    if (fake::exitLanding == nullptr) {
        ADD_FAILURE() << "ExitProcess called outside fake::RunEntry";
        std::abort();
    }
    fake::exitStatus = exitCode;
    std::longjmp(*fake::exitLanding, 1);
}
