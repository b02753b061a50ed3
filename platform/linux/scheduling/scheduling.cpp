// Reading and setting the calling thread's scheduling, through the kernel's sched_attr calls.
#include "platform/linux/scheduling/scheduling.h"
#include "platform/linux/clock/clock.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint64_t SCHED_FLAG_RESET_ON_FORK = 0x01;
// A blocking pause long enough to be sure the thread really leaves the processor.
constexpr Nanoseconds RUN_LIMIT_PAUSE = 100 * MICROSECOND;

// The kernel's sched_attr; glibc of this era has no wrapper for the calls that take it.
struct SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;  // for an ordinary policy, the slice asked for
    uint64_t sched_deadline;
    uint64_t sched_period;
    uint32_t sched_util_min;
    uint32_t sched_util_max;
};

}  // namespace

ThreadScheduling CurrentThreadScheduling() {
    SchedAttr attributes{};
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0) {
        int policy = static_cast<int>(attributes.sched_policy);
        // The kernel reports the nice value under an ordinary policy only; a real-time thread
        // keeps one all the same, which it goes back to where it leaves real-time.
        int nice = IsOrdinaryPolicy(policy) ? attributes.sched_nice : getpriority(PRIO_PROCESS, 0);
        return {policy, static_cast<int>(attributes.sched_priority), nice,
                IsOrdinaryPolicy(policy) ? attributes.sched_runtime : 0,
                policy == SCHED_DEADLINE ? attributes.sched_runtime : 0};
    }
    sched_param param{};
    sched_getparam(0, &param);
    return {sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, param.sched_priority,
            getpriority(PRIO_PROCESS, 0), 0, 0};
}

namespace {

// Sets the calling thread's scheduling, with or without the reset on fork, which makes every
// process and thread it starts begin ordinary, at a nice value of 0 or above.
bool SetScheduling(int policy, int priority, int nice, uint64_t sliceNs, bool resetOnFork) {
    SchedAttr attributes{};
    attributes.size = sizeof attributes;
    attributes.sched_policy = static_cast<uint32_t>(policy);
    attributes.sched_flags = resetOnFork ? SCHED_FLAG_RESET_ON_FORK : 0;
    attributes.sched_nice = nice;
    attributes.sched_priority = static_cast<uint32_t>(priority);
    attributes.sched_runtime = sliceNs;
    if (syscall(SYS_sched_setattr, 0, &attributes, 0) == 0) return true;
    // ENOSYS or EPERM may come from a seccomp filter rather than from the kernel's own rules;
    // the older calls then either do the same or are refused for the same reason.
    if (errno != ENOSYS && errno != EPERM) return false;
    sched_param param{};
    param.sched_priority = priority;
    int flags = resetOnFork ? SCHED_RESET_ON_FORK : 0;
    if (sched_setscheduler(0, policy | flags, &param) != 0) return false;
    return IsRealtimePolicy(policy) || setpriority(PRIO_PROCESS, 0, nice) == 0;
}

}  // namespace

bool SetThreadScheduling(int policy, int priority, int nice, uint64_t sliceNs) {
    return SetScheduling(policy, priority, nice, sliceNs, true);
}

bool TakeOrdinaryScheduling(int nice) {
    LeaveRealtimeIoClass();  // its own concern, ordinary policy or not: see its comment
    ThreadScheduling now = CurrentThreadScheduling();
    bool ordinary = IsOrdinaryPolicy(now.policy);
    if (ordinary && now.nice == nice) return true;
    int policy = ordinary ? now.policy : SCHED_OTHER;
    // Without the reset on fork: the threads GLib and its libraries start keep the nice value.
    if (SetScheduling(policy, 0, nice, 0, false)) return true;
    return ordinary || SetScheduling(SCHED_OTHER, 0, now.nice, 0, false);
}

bool ResetChildrenOnFork() {
    SchedAttr attributes{};
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return true;
    if (attributes.sched_policy != SCHED_DEADLINE) return true;
    if ((attributes.sched_flags & SCHED_FLAG_RESET_ON_FORK) != 0) return true;
    attributes.size = sizeof attributes;
    attributes.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

rlim_t KernelTickUs() {
    // The coarse clocks advance once a tick, and say so as their resolution.
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0) return 0;
    return static_cast<rlim_t>((Nanoseconds{resolution.tv_sec} * SECOND + resolution.tv_nsec) /
                               MICROSECOND);
}

rlim_t HardRunLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return 0;
    return limit.rlim_max;
}

namespace {

// SIGXCPU at the soft limit: the thread has run that long without blocking. Blocking a moment
// starts the count again; the soft limit, which the kernel has moved a second on, is put back.
// The kernel hands the process its signal through the thread it found over the limit (none
// blocks SIGXCPU), so the one that pauses is the one that must. Only system calls and
// arithmetic: no lock, no allocation, safe in a signal handler.
void PauseForRunLimit(int) {
    int savedErrno = errno;
    timespec pause = AsTimespec(RUN_LIMIT_PAUSE);
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0) {
        rlim_t warning = RunLimitWarning(limit.rlim_max, KernelTickUs());
        if (warning != 0 && warning != RLIM_INFINITY) {
            limit.rlim_cur = warning;
            setrlimit(RLIMIT_RTTIME, &limit);
        }
    }
    errno = savedErrno;
}

}  // namespace

bool GuardRealtimeRun(rlim_t hardLimit) {
    rlim_t warning = RunLimitWarning(hardLimit, KernelTickUs());
    if (warning == 0) return false;
    // With no run limit at all, SIGXCPU keeps its usual meaning (a user's ulimit -t).
    rlimit current{};
    if (warning == RLIM_INFINITY && getrlimit(RLIMIT_RTTIME, &current) == 0 &&
        current.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    struct sigaction pause {};
    pause.sa_handler = PauseForRunLimit;
    pause.sa_flags = SA_RESTART;
    sigemptyset(&pause.sa_mask);
    if (sigaction(SIGXCPU, &pause, nullptr) != 0) return false;
    // Without a hard limit nothing kills: a soft one the thread came with only warns.
    if (warning == RLIM_INFINITY) return true;
    rlimit limit{warning, hardLimit};
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}
