// Sleep as the clock measurement needs it: it takes every timed sleep to have lasted exactly its
// nominal length, so each microsecond of oversleep is error in the rate the user sees.
//
// Waking from a timer is late by tens to hundreds of microseconds (an idle virtual processor
// halts; a busy one must be taken from another task). So a timed sleep is cut short by a
// margin and the rest is waited out awake, watching the clock. The margin comes from how late
// this very sleep woke at a few probe deadlines on the way. Waiting awake is safe only where
// nothing ordinary can take the processor away meanwhile: under SCHED_FIFO the margin can be
// generous; an ordinary thread keeps it short, since being preempted while waiting costs a
// whole scheduler tick (4 ms here), far more than it saves.
#include "platform/platform.h"
#include "platform/linux/scheduling.h"

#include <errno.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <x86intrin.h>

namespace {

using Nanoseconds = int64_t;

constexpr Nanoseconds MICROSECOND = 1'000;
constexpr Nanoseconds MILLISECOND = 1'000'000;

// Probe wake-ups this long before the deadline, earliest first.
constexpr Nanoseconds PROBE_LEADS[] = {40 * MILLISECOND, 30 * MILLISECOND, 20 * MILLISECOND,
                                       10 * MILLISECOND};
// Awake for twice the worst lateness seen, plus a little, within these bounds.
constexpr Nanoseconds MARGIN_SLACK = 30 * MICROSECOND;
constexpr Nanoseconds MIN_MARGIN = 50 * MICROSECOND;
constexpr Nanoseconds MAX_MARGIN = 1500 * MICROSECOND;
// Under SCHED_FIFO: the latest wake-up seen from idle here was under 0.6 ms.
constexpr Nanoseconds FIFO_MARGIN = 1000 * MICROSECOND;

Nanoseconds Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanoseconds{now.tv_sec} * 1'000 * MILLISECOND + now.tv_nsec;
}

// Sleeps until `deadline` on the monotonic clock, or returns at once if it has passed; an
// absolute deadline is not lengthened by interruptions. Returns how late it woke.
Nanoseconds SleepUntil(Nanoseconds deadline) {
    timespec until{static_cast<time_t>(deadline / (1'000 * MILLISECOND)),
                   static_cast<long>(deadline % (1'000 * MILLISECOND))};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    Nanoseconds late = Now() - deadline;
    return late > 0 ? late : 0;
}

Nanoseconds Clamp(Nanoseconds value, Nanoseconds low, Nanoseconds high) {
    return value < low ? low : value > high ? high : value;
}

}  // namespace

// Sleep(0) gives up the rest of the time slice. Any other length returns once that much time
// has passed on the monotonic clock, never earlier, and as soon after as the machine allows.
void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    Nanoseconds deadline = Now() + Nanoseconds{milliseconds} * MILLISECOND;
    prctl(PR_SET_TIMERSLACK, 1UL);  // the default 50 us would be added to every wake-up

    Nanoseconds worstLateness = 0;
    for (Nanoseconds lead : PROBE_LEADS) {
        if (deadline - lead <= Now()) continue;
        Nanoseconds late = SleepUntil(deadline - lead);
        if (late > worstLateness) worstLateness = late;
    }
    Nanoseconds margin = Clamp(2 * worstLateness + MARGIN_SLACK, MIN_MARGIN, MAX_MARGIN);
    if (RunsFifo() && margin < FIFO_MARGIN) margin = FIFO_MARGIN;

    SleepUntil(deadline - margin);
    while (Now() < deadline) _mm_pause();
}
