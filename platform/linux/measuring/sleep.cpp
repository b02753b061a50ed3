// Sleep as the clock measurement needs it: it takes every timed sleep to have lasted exactly its
// nominal length, so each microsecond of oversleep is error in the rate the user sees.
//
// Waking from a timer is late (an idle virtual processor halts; a busy one must be taken from
// another task; docs/accuracy.md says how late). So a timed sleep is cut short by a margin and
// the rest is waited out awake, watching the clock. The margin comes from how late this very
// sleep woke at a few probe deadlines on the way.
//
// Waiting awake is safe only where nothing ordinary can take the processor away meanwhile:
// under a real-time policy the margin can be generous. An ordinary thread on a busy processor
// loses it for up to a scheduler tick whenever the scheduler chooses again while the thread is
// ahead of its fair share, which every microsecond awake past the slice it asked for makes it.
// So an ordinary thread's margin is the least lateness seen, within its slice: it wakes close
// to the deadline, and is awake only for moments.
//
// SCHED_DEADLINE stands above both, but runs only for its budget in each period: a wait
// awake that outlasts the budget is stopped until the next period, up to a whole period
// late. Its margin is twice the worst lateness seen, as a real-time thread's, but within a
// share of the budget: the whole budget that a wake-up after a Sleep(0) (which gives up the
// rest of the period) or a long sleep has.
//
// A sleep can still end late: the process was stopped (SIGSTOP, a debugger, a paused machine)
// or the processor busy with other work. That is only noted here, with what the intervals
// around the sleeps lasted, and told after the measurement (measured_intervals.h).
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
// SCHED_DEADLINE's, as a share of its budget: the wake-up before the wait is charged to the
// same budget, so the rest leaves room for a slow wake-up twice over.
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

// How long to wait awake, from how late the probes woke.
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
