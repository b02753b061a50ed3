// What a test's case needs of the host, and the means to set it up in the case's own child
// process (child_run.h): started as chrt, prlimit, a container or a seccomp filter would start
// the program. Which of them this host allows is found by trying, not by the user id; a case
// whose needs are unmet is skipped, saying which.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/resource.h>
#include <time.h>

#include <string>

#include "platform/linux/clock/clock.h"

// The clock `clock`'s reading now.
Nanoseconds ClockNs(clockid_t clock);

// The kernel's own record of the calling thread's scheduling (sched_getattr).
struct ReadBack {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
    uint32_t utilMin, utilMax;
};
ReadBack ReadScheduling();

// As `chrt -f -R level` would start the program.
bool TakeFifo(int level);
// As `chrt -d --sched-runtime ... 0` would start the program.
bool TakeDeadline(uint64_t runtimeNs, uint64_t periodNs);
// Takes CAP_SYS_NICE away from this process, as a container's root is without it.
bool DropCapSysNice();
bool BecomeNobody();
// Both limits at `value`.
bool SetLimit(int resource, rlim_t value);
// As `prlimit --rttime=soft:hard` would start the program; lowering needs no privilege.
bool SetRunLimit(rlim_t soft, rlim_t hard);
// The tick the kernel counts RLIMIT_RTTIME in, in microseconds.
rlim_t TickUs();
// A seccomp filter that makes one system call fail with `error`, as container runtimes do.
bool RefuseSystemCall(long number, int error);
// A system bus that accepts connections and never answers, as a wedged dbus-daemon does.
bool WedgedSystemBus();
// No system bus, so that no RealtimeKit on this machine answers.
void WithoutSystemBus();

// What this host lets a test do, each found by trying it in a child once.
struct Host {
    bool grantsFifo;
    bool grantsDeadline;
    bool dropsCapSysNice;
    bool becomesNobody;
    bool setsRtprioLimit;
    bool setsNiceLimit;
    bool countsTicks;
    bool keepsSlice;  // an ordinary thread's own slice (kernels from 6.12)
};
const Host& ThisHost();

// Needs of a case, each a probe of Host.
enum Need : unsigned {
    NEEDS_FIFO = 1,
    NEEDS_CAP_DROP = 2,
    NEEDS_NOBODY = 4,
    NEEDS_RTPRIO_LIMIT = 8,
    NEEDS_NICE_LIMIT = 16,
    NEEDS_DEADLINE = 32,
    NEEDS_TICK = 64,
};
// What of `needs` this host cannot give, each part ending in ';'; empty where it gives all.
std::string Unmet(unsigned needs);

// Skips the running case, with the reason, where this host cannot give what it needs.
#define SKIP_UNLESS_HOST_ALLOWS(needs)                                           \
    do {                                                                         \
        std::string unmet = Unmet(needs);                                        \
        if (!unmet.empty()) GTEST_SKIP() << "this host cannot" << unmet;         \
    } while (false)
