// The Windows priority calls, done with Linux scheduling: the realtime class is SCHED_FIFO, or
// where that is refused the best allowed (FIFO at RLIMIT_RTPRIO's level, SCHED_RR from
// RealtimeKit, the best ordinary priority); never real-time where an RLIMIT_RTTIME would kill
// the thread unwarned, never lower than the thread has. TRUE either way, as on Windows.
#include "platform/platform.h"
#include "platform/linux/clock/clock.h"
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
struct SchedulingNotes {
    const char* source = "inherited";
    std::string refusals;
};

// The priority calls take no context (Windows' signatures, platform.h): one instance.
SchedulingNotes schedulingNotes;

void NoteRefusal(SchedulingNotes& notes, const std::string& what) {
    notes.refusals += (notes.refusals.empty() ? "" : "; ") + what;
}

std::string DescribeScheduling(const ThreadScheduling& scheduling) {
    switch (scheduling.policy) {
    case SCHED_FIFO: return "SCHED_FIFO " + std::to_string(scheduling.priority);
    case SCHED_RR: return "SCHED_RR " + std::to_string(scheduling.priority);
    case SCHED_DEADLINE:
        return "SCHED_DEADLINE, budget " + std::to_string(scheduling.runtimeNs / MICROSECOND) +
               " us";
    default:
        return std::string(scheduling.policy == SCHED_BATCH  ? "SCHED_BATCH"
                           : scheduling.policy == SCHED_IDLE ? "SCHED_IDLE"
                                                             : "SCHED_OTHER") +
               ", nice " + std::to_string(scheduling.nice) +
               (scheduling.sliceNs != 0
                    ? ", slice " + std::to_string(scheduling.sliceNs / MICROSECOND) + " us"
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

// Raises the calling thread towards SCHED_FIFO at `level`, as far as it is allowed, noting how.
// Real-time only where an inherited RLIMIT_RTTIME can be survived, and then guarded against it.
void RaiseThread(int level, SchedulingNotes& notes) {
    ThreadScheduling now = CurrentThreadScheduling();
    bool realtime = IsRealtimePolicy(now.policy);
    if (!realtime && !IsOrdinaryPolicy(now.policy)) return;  // SCHED_DEADLINE: above them all
    // Started real-time (chrt), the thread is guarded as far as it can be, never lowered.
    bool guarded = GuardRealtimeRun(HardRunLimit());
    if (realtime && now.priority >= level) return;
    if (guarded) {
        if (SetThreadScheduling(SCHED_FIFO, level, 0, 0)) {
            notes.source = "set by the program itself";
            return;
        }
        NoteRefusal(notes, "SCHED_FIFO " + std::to_string(level) + ": " + strerror(errno));
        int allowed = FifoLevelWithinLimit(level, SoftLimit(RLIMIT_RTPRIO));
        if (allowed > now.priority && SetThreadScheduling(SCHED_FIFO, allowed, 0, 0)) {
            notes.source = "set by the program itself, at the level RLIMIT_RTPRIO allows";
            return;
        }
    } else {
        NoteRefusal(notes,
                    "real-time declined: the RLIMIT_RTTIME inherited would kill it unwarned");
    }
    if (realtime) return;  // any real-time level is above every ordinary task
    std::string why;
    if (RaiseThroughRealtimeKit(level, &why)) {
        notes.source = "from RealtimeKit";
        return;
    }
    NoteRefusal(notes, "RealtimeKit: " + why);
    SetBestOrdinaryPriority(CurrentThreadScheduling().nice);
    notes.source = "the best ordinary priority allowed";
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
    RaiseThread(FIFO_PRIORITY_REALTIME_CLASS, schedulingNotes);
    return TRUE;
}

// Time-critical is a level within the thread's class: the top real-time level where the class
// made the thread real-time, the best ordinary priority where it did not.
BOOL SetThreadPriority(HANDLE thread, int priority) {
    if (thread != GetCurrentThread() || priority != THREAD_PRIORITY_TIME_CRITICAL) return FALSE;
    ThreadScheduling now = CurrentThreadScheduling();
    if (IsRealtimePolicy(now.policy)) {
        RaiseThread(FIFO_PRIORITY_TIME_CRITICAL, schedulingNotes);
    } else if (IsOrdinaryPolicy(now.policy)) {
        SetBestOrdinaryPriority(now.nice);
    }
    VerboseNote("scheduling: %s, %s%s%s", DescribeScheduling(CurrentThreadScheduling()).c_str(),
                schedulingNotes.source, schedulingNotes.refusals.empty() ? "" : "; refused: ",
                schedulingNotes.refusals.c_str());
    return TRUE;
}
