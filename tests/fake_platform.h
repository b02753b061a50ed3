// A recording stand-in for the platform, linked into test programs in place of the real
// backend: it plays back scripted processor values and keeps every call it receives.
#pragma once

#ifndef CPUREPORT_FAKE_PLATFORM
#error "The fake platform belongs in test programs only."
#endif

#include <gtest/gtest.h>

#include <csetjmp>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

enum class Op {
    GetCurrentProcess,
    SetPriorityClass,
    GetCurrentThread,
    SetThreadPriority,
    Cpuid,
    Sleep,
    ReadTimeStampCounter,
    Format,
    MessageBox,
    ExitProcess,
};

// One call as the fake saw it: the handle it was given, if any, and its one number (priority,
// leaf, milliseconds, counter reading, rate or exit status).
struct Call {
    Op op;
    HANDLE handle = nullptr;
    uint64_t value = 0;

    bool operator==(const Call& other) const {
        return op == other.op && handle == other.handle && value == other.value;
    }
};

std::ostream& operator<<(std::ostream& out, const Call& call);

namespace fake {

// What GetCurrentProcess and GetCurrentThread hand out.
extern const HANDLE PROCESS_HANDLE;
extern const HANDLE THREAD_HANDLE;

struct Platform {
    // Script.
    CpuidRegisters cpuid{};
    std::deque<uint64_t> counterReadings;
    int messageBoxResult = IDOK;

    // Record.
    std::vector<Call> calls;
    const WCHAR* formatBuffer = nullptr;
    const WCHAR* format = nullptr;
    std::string formattedVendor;
    HWND boxOwner = nullptr;
    std::u16string boxText;
    std::u16string boxCaption;
    UINT boxStyle = 0;
};

Platform& State();

// Counter readings for one measurement: `intervals[i]` cycles from the opening to the closing
// reading of interval i, the first opening reading at `start`, and a gap between intervals.
// Returns the readings in the order they will be read.
std::vector<uint64_t> ScriptIntervals(uint64_t start, const std::vector<uint64_t>& intervals);

// Runs CpuInfoMain until it calls ExitProcess and returns the exit status it asked for.
UINT RunEntry();

// Fails the running test where the code under test left scripted counter readings unread.
void ExpectEveryReadingUsed();

// Ends one case of a test that loops over cases: checks, as at the test's end, that the case
// read every counter value it scripted, then starts the next with an empty script and record.
void NextCase();

}  // namespace fake

// Starts every test with an empty script and record, and checks at its end that the code under
// test read every counter value scripted; a test that loops over cases ends each with NextCase.
class FakePlatformTest : public testing::Test {
protected:
    void SetUp() override { fake::State() = fake::Platform{}; }
    void TearDown() override { fake::ExpectEveryReadingUsed(); }
};
