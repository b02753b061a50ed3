// Scheduling facts and choices that the priority calls, RealtimeKit's client and Sleep share.
#pragma once

#include <sched.h>
#include <stdint.h>
#include <sys/resource.h>

#include "platform/linux/clock/clock.h"

// The calling thread's scheduling as the kernel reports it.
struct ThreadScheduling {
    int policy;        // SCHED_OTHER, SCHED_FIFO, SCHED_RR..., the reset-on-fork flag read off
    int priority;      // the real-time level, 0 under an ordinary policy
    int nice;          // what an ordinary policy weighs the thread by
    uint64_t sliceNs;  // the slice an ordinary thread runs in, 0 where the kernel does not say
    uint64_t runtimeNs;  // SCHED_DEADLINE's budget in each period, 0 under any other policy
};
ThreadScheduling CurrentThreadScheduling();

// Gives the calling thread this scheduling, which its children do not inherit (they start
// ordinary). Where a filter refuses sched_setattr itself, the older calls do it without the
// slice. Returns whether it was granted.
bool SetThreadScheduling(int policy, int priority, int nice, uint64_t sliceNs);

// For a process that does other work than measuring (the box's): the calling thread leaves any
// real-time or deadline policy, and real-time I/O class, for SCHED_OTHER at `nice`, or at its own
// nice where `nice` is refused (lowering it is a privilege); an ordinary one only takes `nice`.
// Without the reset on fork: the threads it starts keep that nice value. False, with errno,
// where it stays real-time.
bool TakeOrdinaryScheduling(int nice);

// Under SCHED_DEADLINE a thread may start a process only where the child is reset to an
// ordinary policy (reset on fork): asks for that, keeping the thread's own budget. Nothing to
// do under any other policy; false where it is refused, and starting a process would fail.
bool ResetChildrenOnFork();

// Whether a policy is one of the fixed-level real-time ones, above every ordinary task.
inline bool IsRealtimePolicy(int policy) {
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

// Whether a policy shares the processor by weight (nice value), below every real-time one.
inline bool IsOrdinaryPolicy(int policy) {
    return policy == SCHED_OTHER || policy == SCHED_BATCH || policy == SCHED_IDLE;
}

// A short slice for an ordinary thread: newer kernels let a task that asks for one preempt a
// busy task when it wakes, which is what ends each timed sleep on time. They grant 100 us at
// least, and keep it only as long as the thread stays within it.
constexpr uint64_t FAIR_SLICE_NS = 100 * MICROSECOND;

// The real-time level that RLIMIT_RTPRIO lets an unprivileged thread take when it wants
// `wanted`: the limit itself where it is lower, 0 (none at all) where it is 0.
int FifoLevelWithinLimit(int wanted, rlim_t limit);

// The lowest nice value that RLIMIT_NICE allows an unprivileged thread: 20 - limit, so -20
// for a limit of 40 or more (the limit may be as large as RLIM_INFINITY).
int NiceFloorWithinLimit(rlim_t limit);

// The level to ask RealtimeKit for, within its MaxRealtimePriority; 0 where it grants none.
int RealtimeKitLevel(int wanted, int64_t maxRealtimePriority);

// The RLIMIT_RTTIME that RealtimeKit demands, in microseconds: no more than its RTTimeUSecMax,
// and no more than the hard limit the process already has (which it cannot raise).
rlim_t RealtimeKitRtTime(rlim_t hardLimit, int64_t rtTimeUSecMax);

// The soft RLIMIT_RTTIME (microseconds) at which SIGXCPU warns a real-time thread in time to
// block before the hard limit kills it: half the hard limit (room for a slow delivery), and a
// tick before the kill at the latest, as the kernel looks at the limits only on the tick after
// the soft one falls in, the hard first. 0 where no soft limit can warn in time (a hard limit of
// two ticks or less); RLIM_INFINITY where nothing kills.
rlim_t RunLimitWarning(rlim_t hardLimit, rlim_t tickUs);

// The tick (microseconds) the kernel counts a real-time thread's run in: 4000 at HZ 250.
rlim_t KernelTickUs();

// The calling thread's hard RLIMIT_RTTIME, in microseconds.
rlim_t HardRunLimit();

// Prepares the calling thread to run real-time under an RLIMIT_RTTIME with this hard limit:
// sets it, with the soft limit that warns in time, and answers the warning (SIGXCPU) by
// blocking for a moment, which starts the count again. Returns false, changing nothing, where
// the limit is too short to survive: the thread must then not become real-time.
bool GuardRealtimeRun(rlim_t hardLimit);

// The calling thread leaves the real-time I/O class (ionice -c 1), where it is in it, for the
// default: best effort, at its nice value's level. False where that is refused (a filter); a
// real-time I/O class only ever competes for the disk, which the box hardly uses, so the box
// is shown all the same.
bool LeaveRealtimeIoClass();
