// The Windows priority calls, done with Linux scheduling. The realtime class maps to SCHED_FIFO;
// where that is refused, the thread gets the best ordinary priority the system allows instead,
// and, as on Windows, the caller is not told.
#include "platform/platform.h"
#include "platform/linux/scheduling.h"

#include <sched.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Above every ordinary task, below the kernel's own real-time threads (which use 50 and up, so
// 50 does not outrank them either). The class alone sits seven levels lower, as Windows' realtime
// class (24) does below time-critical (31).
constexpr int FIFO_PRIORITY_TIME_CRITICAL = 50;
constexpr int FIFO_PRIORITY_REALTIME_CLASS = FIFO_PRIORITY_TIME_CRITICAL - 7;

// A short slice request: newer kernels let a task that asks for one preempt a busy task when it
// wakes, which is what ends each timed sleep on time. Older kernels refuse the field.
constexpr uint64_t FAIR_SLICE_NS = 100'000;

constexpr uint64_t SCHED_FLAG_RESET_ON_FORK = 0x01;  // children start at ordinary priority

// The kernel's sched_setattr argument; glibc of this era has no wrapper.
struct SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
    uint32_t sched_util_min;
    uint32_t sched_util_max;
};

bool SetCurrentThreadScheduling(SchedAttr attributes) {
    attributes.size = sizeof attributes;
    attributes.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

bool SetFifoPriority(int priority) {
    SchedAttr attributes{};
    attributes.sched_policy = SCHED_FIFO;
    attributes.sched_priority = static_cast<uint32_t>(priority);
    return SetCurrentThreadScheduling(attributes);
}

// The lowest nice value this process may take: RLIMIT_NICE allows down to 20 - limit, and a
// privileged process reaches -20 whatever the limit. Never above the current value.
int LowestPermittedNice() {
    int current = getpriority(PRIO_PROCESS, 0);
    rlimit limit{};
    getrlimit(RLIMIT_NICE, &limit);
    int allowed = limit.rlim_cur == RLIM_INFINITY ? -20 : 20 - static_cast<int>(limit.rlim_cur);
    if (geteuid() == 0) allowed = -20;
    return allowed < current ? allowed : current;
}

void SetBestOrdinaryPriority() {
    SchedAttr attributes{};
    attributes.sched_policy = SCHED_OTHER;
    attributes.sched_nice = LowestPermittedNice();
    attributes.sched_runtime = FAIR_SLICE_NS;
    if (!SetCurrentThreadScheduling(attributes)) {
        attributes.sched_runtime = 0;
        SetCurrentThreadScheduling(attributes);
    }
}

HANDLE PseudoHandle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

// Pseudo handles, as on Windows: fixed values that stand for "the caller's own".
HANDLE GetCurrentProcess() {
    return PseudoHandle(-1);
}

HANDLE GetCurrentThread() {
    return PseudoHandle(-2);
}

// The process has one thread, so the class is applied to it.
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
    if (process != GetCurrentProcess() || priorityClass != REALTIME_PRIORITY_CLASS) return FALSE;
    if (!SetFifoPriority(FIFO_PRIORITY_REALTIME_CLASS)) SetBestOrdinaryPriority();
    return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    if (thread != GetCurrentThread() || priority != THREAD_PRIORITY_TIME_CRITICAL) return FALSE;
    if (!RunsFifo() || !SetFifoPriority(FIFO_PRIORITY_TIME_CRITICAL)) {
        SetBestOrdinaryPriority();
    }
    return TRUE;
}
