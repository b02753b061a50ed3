// Reading and setting the calling thread's scheduling, through the kernel's sched_attr calls.
#include "platform/linux/scheduling.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uint64_t SCHED_FLAG_RESET_ON_FORK = 0x01;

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
        return {policy, static_cast<int>(attributes.sched_priority), attributes.sched_nice,
                IsOrdinaryPolicy(policy) ? attributes.sched_runtime : 0};
    }
    sched_param param{};
    sched_getparam(0, &param);
    return {sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, param.sched_priority,
            getpriority(PRIO_PROCESS, 0), 0};
}

bool SetThreadScheduling(int policy, int priority, int nice, uint64_t sliceNs) {
    SchedAttr attributes{};
    attributes.size = sizeof attributes;
    attributes.sched_policy = static_cast<uint32_t>(policy);
    attributes.sched_flags = SCHED_FLAG_RESET_ON_FORK;
    attributes.sched_nice = nice;
    attributes.sched_priority = static_cast<uint32_t>(priority);
    attributes.sched_runtime = sliceNs;
    if (syscall(SYS_sched_setattr, 0, &attributes, 0) == 0) return true;
    // ENOSYS or EPERM may come from a seccomp filter rather than from the kernel's own rules;
    // the older calls then either do the same or are refused for the same reason.
    if (errno != ENOSYS && errno != EPERM) return false;
    sched_param param{};
    param.sched_priority = priority;
    if (sched_setscheduler(0, policy | SCHED_RESET_ON_FORK, &param) != 0) return false;
    return IsRealtimePolicy(policy) || setpriority(PRIO_PROCESS, 0, nice) == 0;
}
