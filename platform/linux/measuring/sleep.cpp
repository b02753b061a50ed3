// Sleep as the measurement needs it: each microsecond past the nominal length is error in the
// rate shown. Timer wake-ups are late (docs/accuracy.md), so a timed sleep ends early by a margin,
// from how late probe wake-ups on the way were, and waits out the rest awake on the clock. A
// sleep that still ends late (the process stopped, the processor busy) is only noted, and told
// after the measurement (measured_intervals.h).
#include "platform/platform.h"
#include "platform/linux/clock/clock.h"
#include "platform/linux/measuring/measured_intervals.h"
#include "platform/linux/scheduling/scheduling.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

namespace {

// Probe wake-ups this long before the deadline, earliest first.
constexpr Nanoseconds PROBE_LEADS[] = {40 * MILLISECOND, 30 * MILLISECOND, 20 * MILLISECOND,
                                       10 * MILLISECOND};
// Under a real-time policy: awake for twice the worst lateness seen, plus a little, within
// these bounds, which lie beyond the latest wake-up from idle measured (docs/accuracy.md).
constexpr Nanoseconds MARGIN_SLACK = 30 * MICROSECOND;
constexpr Nanoseconds REALTIME_MARGIN = 1000 * MICROSECOND;
constexpr Nanoseconds MAX_MARGIN = 1500 * MICROSECOND;
// An ordinary thread's longest margin, as a share of its slice: the wake-up itself uses some.
constexpr int64_t SLICE_SHARE_PERCENT = 75;
// SCHED_DEADLINE's, as a share of the whole budget a wake-up after a Sleep(0) or a long sleep
// has: the wake-up before the wait is charged to the same budget, so the rest leaves room for a
// slow wake-up twice over.
constexpr int64_t BUDGET_SHARE_PERCENT = 25;

// Where a filter refuses the absolute sleep, relative ones up to the deadline; the waiting
// awake that would follow instead would burn the whole length at full priority. glibc's
// nanosleep is itself a clock_nanosleep, hence the system call by its own number.
void SleepRelativeUntil(Nanoseconds deadline) {
    for (Nanoseconds left = deadline - MonotonicNs(); left > 0; left = deadline - MonotonicNs()) {
        timespec span = AsTimespec(left);
        if (syscall(SYS_nanosleep, &span, nullptr) != 0 && errno != EINTR) return;
    }
}

// Sleeps until `deadline` on the monotonic clock, or returns at once if it has passed; an
// absolute deadline is not lengthened by interruptions. Returns how late it woke.
Nanoseconds SleepUntil(Nanoseconds deadline) {
    timespec until = AsTimespec(deadline);
    int error;
    while ((error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr)) == EINTR) {
    }
    if (error != 0) SleepRelativeUntil(deadline);
    Nanoseconds late = MonotonicNs() - deadline;
    return late > 0 ? late : 0;
}

Nanoseconds Clamp(Nanoseconds value, Nanoseconds low, Nanoseconds high) {
    return value < low ? low : value > high ? high : value;
}

// The longest an ordinary thread may wait awake: within its slice, or the one it asks for
// where the kernel does not say.
Nanoseconds AwakeWithinSlice(const ThreadScheduling& scheduling) {
    auto slice = static_cast<Nanoseconds>(scheduling.sliceNs != 0 ? scheduling.sliceNs
                                                                  : FAIR_SLICE_NS);
    return slice * SLICE_SHARE_PERCENT / 100;
}

// How long to wait awake, from how late the probes woke. A real-time thread keeps the processor
// meanwhile: twice the worst lateness. An ordinary one loses it for up to a tick once ahead of
// its fair share: the least lateness, within its slice. SCHED_DEADLINE is stopped past its budget
// until its next period: twice the worst, within a share of the budget.
Nanoseconds AwakeMargin(Nanoseconds leastLateness, Nanoseconds worstLateness) {
    ThreadScheduling scheduling = CurrentThreadScheduling();
    if (IsOrdinaryPolicy(scheduling.policy)) {
        return Clamp(leastLateness, 0, AwakeWithinSlice(scheduling));
    }
    Nanoseconds margin = 2 * worstLateness + MARGIN_SLACK;
    if (scheduling.policy != SCHED_DEADLINE) return Clamp(margin, REALTIME_MARGIN, MAX_MARGIN);
    auto budget = static_cast<Nanoseconds>(scheduling.runtimeNs);
    return Clamp(margin, 0, budget * BUDGET_SHARE_PERCENT / 100);
}

}  // namespace

// Sleep(0) gives up the rest of the time slice. Any other length returns once that much time
// has passed on the monotonic clock, never earlier, and as soon after as the machine allows.
void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        NoteSleepZero();
        return;
    }
    Nanoseconds deadline = MonotonicNs() + Nanoseconds{milliseconds} * MILLISECOND;
    // The default slack, 50 us, would be added to every wake-up.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    Nanoseconds worstLateness = 0;
    Nanoseconds leastLateness = MAX_MARGIN;
    for (Nanoseconds lead : PROBE_LEADS) {
        if (deadline - lead <= MonotonicNs()) continue;
        Nanoseconds late = SleepUntil(deadline - lead);
        if (late > worstLateness) worstLateness = late;
        if (late < leastLateness) leastLateness = late;
    }
    SleepUntil(deadline - AwakeMargin(leastLateness, worstLateness));
    // The clock read that ends the wait is the one the lateness is taken from; after it only
    // a few stores note it (nothing is said until the measurement is over).
    Nanoseconds now;
    while ((now = MonotonicNs()) < deadline) _mm_pause();
    NoteTimedSleep(Nanoseconds{milliseconds} * MILLISECOND, now - deadline);
}
