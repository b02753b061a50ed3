// The Windows program's timed wait, in place of the system's Sleep (see platform/platform.h).

// Windows ends a Sleep on a clock tick, 15.625 ms apart by default (another program's
// timeBeginPeriod no longer shortens it since Windows 10 2004): Sleep(500) lasts up to 515.6 ms,
// 3 % too many cycles. This wait ends by the performance counter, never early and soon after
// (docs/accuracy.md): it blocks on a timer until shortly before the end, then reads the counter
// for the rest, kept short, as at time-critical priority it holds the processor from all else.

// Where Windows is slow (a virtual machine, a loaded host, Wine, whose timer calls are round
// trips to its server), a timer wakes late and each call on it takes time. What comes after the
// last block, its lateness and the closing of its timer, must all fit before the end, so the
// wait measures both as it goes and keeps that much, and a millisecond, before the end: the rest
// grows with the slowness met and no more, up to a tick and a millisecond.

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
// How much later than the last a high-resolution timer's wake may come: kept before the end
// on top of what was measured.
constexpr int64_t WAKE_MARGIN = 1 * UNITS_PER_MILLISECOND;
// The longest clock tick Windows runs on, its default: 64 a second.
constexpr int64_t LONGEST_TICK = 156'250;
// A timer that expires on ticks is set for a tick before the end, less this: so that the
// reading after it and the start of the next wait stay within one tick. Its expiry may then
// come this much after the end.
constexpr int64_t TICK_SLACK = 200;

// One wait: its end, and what it has learnt of the system so far.
struct Wait {
    uint64_t end;  // on the scaled counter, below
    double unitsPerScaledCount;
    // The longest a call on a timer has taken, refused ones included. Closing the timer, which
    // comes after the last block, is a call of the same kind (into the kernel, or in Wine a
    // round trip to its server), and this is kept for it before the end.
    int64_t slowestCall;
};

// The performance counter in thousandths of a count. It wraps where a fast counter has run for
// months (3 GHz: 71 days), so only differences are taken, which wrapping leaves right.
uint64_t ScaledCounter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart) * MILLISECONDS_PER_SECOND;
}

// A length in that scale, in timer units, rounded toward zero.
int64_t Units(const Wait& wait, int64_t scaledCounts) {
    return static_cast<int64_t>(static_cast<double>(scaledCounts) * wait.unitsPerScaledCount);
}

int64_t UnitsSince(const Wait& wait, uint64_t mark) {
    return Units(wait, static_cast<int64_t>(ScaledCounter() - mark));
}

// Timer units from now to the end; 0 or less once it has passed.
int64_t UnitsLeft(const Wait& wait) {
    return Units(wait, static_cast<int64_t>(wait.end - ScaledCounter()));
}

void CountCall(Wait& wait, uint64_t mark) {
    int64_t cost = UnitsSince(wait, mark);
    if (cost > wait.slowestCall) wait.slowestCall = cost;
}

HANDLE CreateTimer(Wait& wait, DWORD flags) {
    uint64_t mark = ScaledCounter();
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, flags, TIMER_ACCESS);
    CountCall(wait, mark);
    return timer;
}

// Blocks until `timer` has run `units` (at least 1) from now; false where it refuses. `late`
// is how long after that the thread ran again, the cost of setting the timer included; less
// than 0 where the timer woke early.
bool Block(Wait& wait, HANDLE timer, int64_t units, int64_t& late) {
    LARGE_INTEGER due;
    due.QuadPart = -units;  // negative: relative to now
    uint64_t mark = ScaledCounter();
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
    CountCall(wait, mark);
    if (WaitForSingleObject(timer, INFINITE) != WAIT_OBJECT_0) return false;
    late = UnitsSince(wait, mark) - units;
    return true;
}

// Blocks until `lead` before the end; false where the timer refuses. A timer may wake early
// where the system counts a relative time from its last tick; then it blocks again.
bool BlockUntilLead(Wait& wait, HANDLE timer, int64_t lead) {
    for (;;) {
        int64_t units = UnitsLeft(wait);
        if (units <= lead + wait.slowestCall) return true;
        int64_t late;
        if (!Block(wait, timer, units - lead - wait.slowestCall, late)) return false;
    }
}

// A high-resolution timer: its lateness is not known until it has woken once, and till then
// is taken as at most a tick. Each block after that ends the largest lateness met, the slowest
// call and the margin before the end.
bool BlockOnHighResolution(Wait& wait, HANDLE timer) {
    int64_t lateness = LONGEST_TICK;
    bool woken = false;
    for (;;) {
        int64_t units = UnitsLeft(wait);
        int64_t lead = lateness + wait.slowestCall + WAKE_MARGIN;
        if (lead > LONGEST_TICK + WAKE_MARGIN) lead = LONGEST_TICK + WAKE_MARGIN;
        if (units <= lead) return true;
        int64_t late;
        if (!Block(wait, timer, units - lead, late)) return false;
        if (late > LONGEST_TICK) late = LONGEST_TICK;
        if (!woken || late > lateness) lateness = late > 0 ? late : 0;
        woken = true;
    }
}

// How far ahead of the end to set a timer that expires on ticks: the tick in force (two expiries
// of a timer due at once, each on the next tick; a hold-up only lengthens it), plus the slowest
// call (a setting past its tick returns at once, off the tick), less the slack; never more than
// the longest tick. -1 where the timer refuses.
int64_t TickLead(Wait& wait, HANDLE timer) {
    int64_t late;
    if (!Block(wait, timer, 1, late)) return -1;
    uint64_t first = ScaledCounter();
    if (!Block(wait, timer, 1, late)) return -1;
    int64_t tick = UnitsSince(wait, first) + wait.slowestCall;
    if (tick > LONGEST_TICK) tick = LONGEST_TICK;
    return tick > TICK_SLACK ? tick - TICK_SLACK : 0;
}

// An older Windows: a timer that expires on the first tick at or after its due time, set a
// tick ahead of the end. Where there is time to, the tick is measured.
bool BlockOnTicks(Wait& wait, HANDLE timer) {
    int64_t lead = LONGEST_TICK;
    if (UnitsLeft(wait) > 2 * LONGEST_TICK) {
        lead = TickLead(wait, timer);
        if (lead < 0) return false;
    }
    return BlockUntilLead(wait, timer, lead);
}

}  // namespace

void SleepFullLength(DWORD milliseconds) {
    if (milliseconds == 0) {
        Sleep(0);  // a yield, which the system's own does
        return;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);  // never fails from Windows XP on
    Wait wait;
    wait.unitsPerScaledCount =
        static_cast<double>(UNITS_PER_MILLISECOND) / static_cast<double>(frequency.QuadPart);
    wait.end = ScaledCounter() + milliseconds * static_cast<uint64_t>(frequency.QuadPart);
    wait.slowestCall = 0;

    bool blocked = false;
    HANDLE timer = CreateTimer(wait, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION);
    if (timer != nullptr) {
        blocked = BlockOnHighResolution(wait, timer);
    } else {
        timer = CreateTimer(wait, 0);
        blocked = timer != nullptr && BlockOnTicks(wait, timer);
    }
    // Before the end, with the slowest call's time kept for it.
    if (timer != nullptr) CloseHandle(timer);
    if (!blocked) {
        // No timer that can be set: the system's Sleep, which may end a tick either side of
        // its length, to within two of the longest ticks of the end.
        int64_t sleepLead = 2 * LONGEST_TICK + UNITS_PER_MILLISECOND;
        int64_t units = UnitsLeft(wait);
        if (units > sleepLead) {
            double sleepMs = static_cast<double>(units - sleepLead) / UNITS_PER_MILLISECOND;
            Sleep(static_cast<DWORD>(sleepMs));
        }
    }
    while (static_cast<int64_t>(wait.end - ScaledCounter()) > 0) {
    }
}
