// The Windows priority calls, done with Linux scheduling. The realtime class maps to SCHED_FIFO.
// Where that is refused, the thread takes the best the system allows instead, in this order:
// SCHED_FIFO at the level RLIMIT_RTPRIO allows, SCHED_RR through RealtimeKit, and the best
// ordinary priority. Real-time is declined where an RLIMIT_RTTIME would kill the thread
// before it could be warned. As on Windows, the caller is told TRUE either way. A priority
// the thread already has is never lowered.
#include "platform/platform.h"
#include "platform/linux/measuring/realtime_kit.h"
#include "platform/linux/scheduling/scheduling.h"

#include <errno.h>
#include <linux/capability.h>
#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "platform/linux/text/verbose.h"

namespace {

// Above every ordinary task, and just below the kernel's threaded interrupt handlers (50),
// which must still be able to preempt the waits and the box. The class alone sits seven
// levels lower, as Windows' realtime class (24) does below time-critical (31).
constexpr int FIFO_PRIORITY_TIME_CRITICAL = 49;
constexpr int FIFO_PRIORITY_REALTIME_CLASS = FIFO_PRIORITY_TIME_CRITICAL - 7;

constexpr int NICE_PRIVILEGED = -20;

// For --verbose: where the thread's scheduling came from, and what was refused on the way.
std::string scheduledBy = "inherited";
std::string refused;

void NoteRefusal(const std::string& what) {
    refused += (refused.empty() ? "" : "; ") + what;
}

std::string Described(const ThreadScheduling& scheduling) {
    switch (scheduling.policy) {
    case SCHED_FIFO: return "SCHED_FIFO " + std::to_string(scheduling.priority);
    case SCHED_RR: return "SCHED_RR " + std::to_string(scheduling.priority);
    case SCHED_DEADLINE:
        return "SCHED_DEADLINE, budget " + std::to_string(scheduling.runtimeNs / 1000) + " us";
    default:
        return std::string(scheduling.policy == SCHED_BATCH  ? "SCHED_BATCH"
                           : scheduling.policy == SCHED_IDLE ? "SCHED_IDLE"
                                                             : "SCHED_OTHER") +
               ", nice " + std::to_string(scheduling.nice) +
               (scheduling.sliceNs != 0
                    ? ", slice " + std::to_string(scheduling.sliceNs / 1000) + " us"
                    : "");
    }
}

rlim_t SoftLimit(int resource) {
    rlimit limit{};
    getrlimit(resource, &limit);
    return limit.rlim_cur;
}

// Whether the thread holds CAP_SYS_NICE. Root often does not (Docker, rootless podman), and
// in a user namespace holding it need not be enough either, so a refusal is still expected.
bool HoldsCapSysNice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

// The lowest nice value allowed (any, with CAP_SYS_NICE; else RLIMIT_NICE's floor), then the
// current one, each with the short slice: the slice is granted whatever becomes of the nice
// value.
void SetBestOrdinaryPriority(int currentNice) {
    int floorWithinLimit = NiceFloorWithinLimit(SoftLimit(RLIMIT_NICE));
    const int candidates[] = {HoldsCapSysNice() ? NICE_PRIVILEGED : floorWithinLimit,
                              floorWithinLimit, currentNice};
    for (int nice : candidates) {
        if (nice <= currentNice && SetThreadScheduling(SCHED_OTHER, 0, nice, FAIR_SLICE_NS)) {
            return;
        }
    }
}

// Raises the calling thread towards SCHED_FIFO at `level`, as far as it is allowed. Real-time
// only where an inherited RLIMIT_RTTIME can be survived, and then guarded against it.
void RaiseThread(int level) {
    ThreadScheduling now = CurrentThreadScheduling();
    bool realtime = IsRealtimePolicy(now.policy);
    if (!realtime && !IsOrdinaryPolicy(now.policy)) return;  // SCHED_DEADLINE: above them all
    // Started real-time (chrt), the thread is guarded as far as it can be, never lowered.
    bool guarded = GuardRealtimeRun(HardRunLimit());
    if (realtime && now.priority >= level) return;
    if (guarded) {
        if (SetThreadScheduling(SCHED_FIFO, level, 0, 0)) {
            scheduledBy = "set by the program itself";
            return;
        }
        NoteRefusal("SCHED_FIFO " + std::to_string(level) + ": " + strerror(errno));
        int allowed = FifoLevelWithinLimit(level, SoftLimit(RLIMIT_RTPRIO));
        if (allowed > now.priority && SetThreadScheduling(SCHED_FIFO, allowed, 0, 0)) {
            scheduledBy = "set by the program itself, at the level RLIMIT_RTPRIO allows";
            return;
        }
    } else {
        NoteRefusal("real-time declined: the RLIMIT_RTTIME inherited would kill it unwarned");
    }
    if (realtime) return;  // any real-time level is above every ordinary task
    std::string why;
    if (RaiseThroughRealtimeKit(level, &why)) {
        scheduledBy = "from RealtimeKit";
        return;
    }
    NoteRefusal("RealtimeKit: " + why);
    SetBestOrdinaryPriority(CurrentThreadScheduling().nice);
    scheduledBy = "the best ordinary priority allowed";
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

// The class is applied to the calling thread alone, the one that measures. Other threads and
// processes stay ordinary: those started earlier, as the box's process is, keep their own
// scheduling, and those started later are reset to ordinary (reset on fork).
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
    if (process != GetCurrentProcess() || priorityClass != REALTIME_PRIORITY_CLASS) return FALSE;
    RaiseThread(FIFO_PRIORITY_REALTIME_CLASS);
    return TRUE;
}

// Time-critical is a level within the thread's class: the top real-time level where the class
// made the thread real-time, the best ordinary priority where it did not.
BOOL SetThreadPriority(HANDLE thread, int priority) {
    if (thread != GetCurrentThread() || priority != THREAD_PRIORITY_TIME_CRITICAL) return FALSE;
    ThreadScheduling now = CurrentThreadScheduling();
    if (IsRealtimePolicy(now.policy)) {
        RaiseThread(FIFO_PRIORITY_TIME_CRITICAL);
    } else if (IsOrdinaryPolicy(now.policy)) {
        SetBestOrdinaryPriority(now.nice);
    }
    VerboseNote("scheduling: %s, %s%s%s", Described(CurrentThreadScheduling()).c_str(),
                scheduledBy.c_str(), refused.empty() ? "" : "; refused: ", refused.c_str());
    return TRUE;
}
