// The Windows program's timed wait, in place of the system's Sleep (see platform/platform.h).
//
// Windows ends a Sleep on a clock tick, 15.625 ms apart by default (and since Windows 10 2004
// another program's timeBeginPeriod no longer shortens this program's waits), so Sleep(500)
// lasts up to 515.6 ms and the measurement would count up to 3 % too many cycles. This wait
// returns once its length has passed by the performance counter: never before, and a few
// microseconds after while the thread keeps its processor. It blocks on a timer until shortly
// before the end, then reads the counter for the rest. At the time-critical priority the report
// asks for, that rest keeps the processor from every other thread, so it is kept short: at most
// 1 ms after a high-resolution timer, at most one clock tick after one that expires on ticks.
//
// No C runtime, and no 64-bit division (which would need one): the end is kept in thousandths
// of a count, so that a length in milliseconds times the counter's frequency is that length,
// and the only conversion, to a timer's unit, goes through the x87 as the report's does.
#include "platform/platform.h"

#undef Sleep  // from here on, the system's own

namespace {

// Windows 10 1803 and later accept it; older ones refuse it. The toolchain's headers predate it.
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x2;
constexpr DWORD TIMER_ACCESS = SYNCHRONIZE | TIMER_MODIFY_STATE;

constexpr uint64_t MILLISECONDS_PER_SECOND = 1000;
// Lengths below are in a timer's unit, 100 ns.
constexpr int64_t UNITS_PER_MILLISECOND = 10'000;
// A high-resolution timer wakes well within this after its due time.
constexpr int64_t HIGH_RESOLUTION_LEAD = 1 * UNITS_PER_MILLISECOND;
// The longest clock tick Windows runs on, its default: 64 a second.
constexpr int64_t LONGEST_TICK = 156'250;
// A timer that expires on ticks is set for a tick before the end, less this: so that the
// reading after it and the start of the next wait stay within one tick. Its expiry may then
// come this much after the end.
constexpr int64_t TICK_SLACK = 200;

// The performance counter in thousandths of a count. It wraps where a fast counter has run for
// months (3 GHz: 71 days), so only differences are taken, which wrapping leaves right.
uint64_t ScaledCounter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart) * MILLISECONDS_PER_SECOND;
}

// A length in that scale, in timer units, rounded toward zero.
int64_t Units(int64_t scaledCounts, double unitsPerScaledCount) {
    return static_cast<int64_t>(static_cast<double>(scaledCounts) * unitsPerScaledCount);
}

// Timer units from now to `end`; 0 or less once it has passed.
int64_t UnitsLeft(uint64_t end, double unitsPerScaledCount) {
    return Units(static_cast<int64_t>(end - ScaledCounter()), unitsPerScaledCount);
}

// Blocks until `timer` has run `units` (at least 1) from now; false where it refuses.
bool Block(HANDLE timer, int64_t units) {
    LARGE_INTEGER due;
    due.QuadPart = -units;  // negative: relative to now
    return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)
           && WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
}

// How far ahead of the end to set a timer that expires on ticks: the tick in force, less the
// slack. The tick is the time between two expiries of a timer due at once, each of which comes
// on the next tick; measuring it takes up to two ticks. Anything that held the thread up in
// between only makes it longer, and it is never taken for more than the longest tick.
int64_t TickLead(HANDLE timer, double unitsPerScaledCount) {
    if (!Block(timer, 1)) return LONGEST_TICK;
    uint64_t first = ScaledCounter();
    if (!Block(timer, 1)) return LONGEST_TICK;
    int64_t tick = Units(static_cast<int64_t>(ScaledCounter() - first), unitsPerScaledCount);
    if (tick > LONGEST_TICK) return LONGEST_TICK;
    return tick > TICK_SLACK ? tick - TICK_SLACK : 0;
}

}  // namespace

void SleepFullLength(DWORD milliseconds) {
    if (milliseconds == 0) {
        Sleep(0);  // a yield, which the system's own does
        return;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);  // never fails from Windows XP on
    double unitsPerScaledCount =
        static_cast<double>(UNITS_PER_MILLISECOND) / static_cast<double>(frequency.QuadPart);
    uint64_t end = ScaledCounter() + milliseconds * static_cast<uint64_t>(frequency.QuadPart);

    // How long before the end the last block is to end.
    int64_t lead = HIGH_RESOLUTION_LEAD;
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ACCESS);
    if (timer == nullptr) {
        // An older Windows: a timer that expires on the first tick at or after its due time,
        // set a tick ahead of the end. Where there is time to, the tick is measured.
        timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ACCESS);
        lead = LONGEST_TICK;
        if (timer != nullptr && UnitsLeft(end, unitsPerScaledCount) > 2 * LONGEST_TICK)
            lead = TickLead(timer, unitsPerScaledCount);
    }
    if (timer != nullptr) {
        // A timer may wake early where the system counts a relative time from its last tick;
        // then it blocks again.
        for (;;) {
            int64_t units = UnitsLeft(end, unitsPerScaledCount);
            if (units <= lead || !Block(timer, units - lead)) break;
        }
        CloseHandle(timer);
    } else {
        // No timer to be had: the system's Sleep, which may end a tick either side of its
        // length, to within two of the longest ticks of the end.
        int64_t sleepLead = 2 * LONGEST_TICK + UNITS_PER_MILLISECOND;
        int64_t units = UnitsLeft(end, unitsPerScaledCount);
        if (units > sleepLead) {
            double sleepMs = static_cast<double>(units - sleepLead) / UNITS_PER_MILLISECOND;
            Sleep(static_cast<DWORD>(sleepMs));
        }
    }
    while (static_cast<int64_t>(end - ScaledCounter()) > 0) {
    }
}
