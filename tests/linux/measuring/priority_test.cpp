// The measurement's priority: granted as far as the thread is allowed, never lowered, silently
// withheld where refused, never passed on to children, decided in time however wedged the
// system bus, and real-time only where an inherited RLIMIT_RTTIME can be survived. Each case
// runs in a child process (child_run.h), so that what it changes stays there, and reads the
// result back from the kernel.
#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <ostream>

#include "platform/linux/scheduling/scheduling.h"
#include "platform/platform.h"
#include "tests/linux/lib/case_name.h"
#include "tests/linux/lib/child_run.h"
#include "tests/linux/lib/host_allows.h"
#include "tests/linux/measuring/report_priority.h"

namespace {

// The raise, RealtimeKit's exchange (bounded at 500 ms) included, however wedged the bus.
constexpr int64_t RAISE_BOUND = 1500 * MILLISECOND;
// Well beyond any RLIMIT_RTTIME the cases set: a thread not warned in time is killed in it.
constexpr int64_t RUN_WITHOUT_BLOCKING = 100 * MILLISECOND;
constexpr int SCHED_FLAG_RESET_ON_FORK = 0x01;

int PolicyOfChild() {
    return StatusOfChild([] { return static_cast<int>(ReadScheduling().policy); });
}

// Runs without a blocking call, as starting the dialog may.
void RunWithoutBlocking(int64_t length) {
    int64_t end = ClockNs(CLOCK_MONOTONIC) + length;
    while (ClockNs(CLOCK_MONOTONIC) < end) {
    }
}

constexpr bool SLICE = true;
constexpr bool NO_SLICE = false;

struct PriorityCase {
    const char* name;
    unsigned needs;
    bool (*prepare)();  // in the child, before the calls; false if it could not
    bool onlyTimeCritical;  // SetThreadPriority alone, without the class before it
    int policy;
    int priority;
    int nice;
    bool slice;  // the short slice, where the kernel keeps one
};
void PrintTo(const PriorityCase& c, std::ostream* out) {
    *out << c.name;
}

const PriorityCase PRIORITY_CASES[] = {
    {"granted: FIFO just below the threaded interrupt handlers", NEEDS_FIFO,
     [] { return true; }, false, SCHED_FIFO, 49, 0, NO_SLICE},
    {"a higher FIFO level is kept (chrt -f 80)", NEEDS_FIFO,
     [] { return TakeFifo(80); }, false, SCHED_FIFO, 80, 0, NO_SLICE},
    {"FIFO whose raise is refused stays FIFO", NEEDS_FIFO | NEEDS_CAP_DROP,
     [] { return TakeFifo(10) && DropCapSysNice(); }, false, SCHED_FIFO, 10, 0, NO_SLICE},
    {"root without CAP_SYS_NICE gets the slice", NEEDS_CAP_DROP,
     DropCapSysNice, false, SCHED_OTHER, 0, 0, SLICE},
    {"an unprivileged user gets the slice", NEEDS_NOBODY,
     BecomeNobody, false, SCHED_OTHER, 0, 0, SLICE},
    {"RLIMIT_RTPRIO below the level: FIFO at the limit", NEEDS_CAP_DROP | NEEDS_RTPRIO_LIMIT,
     [] { return SetLimit(RLIMIT_RTPRIO, 10) && DropCapSysNice(); }, false, SCHED_FIFO, 10, 0,
     NO_SLICE},
    {"RLIMIT_NICE 25: nice -5 and the slice", NEEDS_CAP_DROP | NEEDS_NICE_LIMIT,
     [] { return SetLimit(RLIMIT_NICE, 25) && DropCapSysNice(); }, false, SCHED_OTHER, 0, -5,
     SLICE},
    {"RLIMIT_NICE 2^31: nice -20", NEEDS_CAP_DROP | NEEDS_NICE_LIMIT,
     [] { return SetLimit(RLIMIT_NICE, rlim_t{1} << 31) && DropCapSysNice(); }, false,
     SCHED_OTHER, 0, -20, SLICE},
    {"time-critical alone: the best ordinary priority", NEEDS_FIFO,
     [] { return true; }, true, SCHED_OTHER, 0, -20, SLICE},
    {"filter refuses sched_setattr (ENOSYS): FIFO all the same", NEEDS_FIFO,
     [] { return RefuseSystemCall(SYS_sched_setattr, ENOSYS); }, false, SCHED_FIFO, 49, 0,
     NO_SLICE},
    {"filter refuses sched_setattr (EPERM): nice -20 all the same", NEEDS_FIFO,
     [] { return RefuseSystemCall(SYS_sched_setattr, EPERM); }, true, SCHED_OTHER, 0, -20,
     NO_SLICE},
    // RealtimeKit is asked where FIFO is refused; a bus that never answers must not hold the
    // program, connecting included.
    {"wedged system bus: on at ordinary priority in time", NEEDS_CAP_DROP,
     [] { return WedgedSystemBus() && DropCapSysNice(); }, false, SCHED_OTHER, 0, 0, SLICE},
    // An inherited RLIMIT_RTTIME (prlimit --rttime): SIGXCPU at the soft limit would end the
    // program, and the hard limit kill it, were the thread not warned in time to block.
    {"FIFO under a soft RLIMIT_RTTIME of 20 ms: survives", NEEDS_FIFO,
     [] { return SetRunLimit(20'000, RLIM_INFINITY); }, false, SCHED_FIFO, 49, 0, NO_SLICE},
    {"FIFO under a hard RLIMIT_RTTIME of three ticks: survives", NEEDS_FIFO | NEEDS_TICK,
     [] { return SetRunLimit(3 * TickUs(), 3 * TickUs()); }, false, SCHED_FIFO, 49, 0,
     NO_SLICE},
    {"hard RLIMIT_RTTIME of two ticks, too short to warn: no FIFO, nice -20",
     NEEDS_FIFO | NEEDS_TICK, [] { return SetRunLimit(2 * TickUs(), 2 * TickUs()); }, false,
     SCHED_OTHER, 0, -20, SLICE},
    {"started FIFO under a soft RLIMIT_RTTIME of 20 ms: survives", NEEDS_FIFO,
     [] { return TakeFifo(80) && SetRunLimit(20'000, RLIM_INFINITY); }, false, SCHED_FIFO, 80,
     0, NO_SLICE},
};

// What a priority case's child saw: the calls' results, how long they took and the kernel's
// record after them. It then runs on without blocking, which it must survive to end at all.
struct PrioritySeen {
    bool prepared;
    bool classRaised;  // SetPriorityClass succeeded, or was not called
    bool threadRaised;
    int64_t raiseNs;
    ReadBack after;
};
void SeePriorityCase(const PriorityCase& c, PrioritySeen& seen) {
    WithoutSystemBus();
    seen.prepared = c.prepare();
    if (!seen.prepared) return;
    int64_t start = ClockNs(CLOCK_MONOTONIC);
    seen.classRaised = c.onlyTimeCritical || RaiseClass();
    seen.threadRaised = RaiseThread();
    seen.raiseNs = ClockNs(CLOCK_MONOTONIC) - start;
    seen.after = ReadScheduling();
    RunWithoutBlocking(RUN_WITHOUT_BLOCKING);
}

class LinuxPriority : public testing::TestWithParam<PriorityCase> {};

TEST_P(LinuxPriority, GrantedAsFarAsAllowedAndNeverLowered) {
    const PriorityCase& c = GetParam();
    SKIP_UNLESS_HOST_ALLOWS(c.needs);
    bool checkSlice = ThisHost().keepsSlice;
    ChildRun<PrioritySeen> run =
        RunInChild<PrioritySeen>([&](PrioritySeen& seen) { SeePriorityCase(c, seen); });
    ASSERT_TRUE(run.ended) << run.NotEnded()
                           << " (SIGXCPU or SIGKILL: RLIMIT_RTTIME's, the thread not warned)";
    const PrioritySeen& seen = run.seen;
    ASSERT_TRUE(seen.prepared) << "the case could not be set up";
    EXPECT_TRUE(seen.classRaised) << "SetPriorityClass failed";
    EXPECT_TRUE(seen.threadRaised) << "SetThreadPriority failed";
    EXPECT_LE(seen.raiseNs, RAISE_BOUND) << "the raise took longer than its bound";
    EXPECT_EQ(static_cast<int>(seen.after.policy), c.policy) << "scheduling policy";
    EXPECT_EQ(static_cast<int>(seen.after.priority), c.priority) << "real-time level";
    EXPECT_NE(seen.after.flags & SCHED_FLAG_RESET_ON_FORK, 0u)
        << "no reset on fork: children would start at the raised priority";
    if (c.policy == SCHED_OTHER) {
        EXPECT_EQ(seen.after.nice, c.nice) << "nice value";
        if (checkSlice) {
            EXPECT_EQ(seen.after.runtime == FAIR_SLICE_NS, c.slice)
                << "the short slice (runtime " << seen.after.runtime << " ns)";
        }
    }
    // The rest was checked; a case with its slice unchecked is not shown as passed.
    if (!checkSlice && c.policy == SCHED_OTHER) {
        GTEST_SKIP() << "this kernel keeps no slice of an ordinary thread's own (before 6.12): "
                        "the slice was not checked";
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, LinuxPriority, testing::ValuesIn(PRIORITY_CASES),
                         CaseName<PriorityCase>);

struct ChildrenSeen {
    bool raised;
    uint32_t policy;
    int childPolicy;
};

TEST(LinuxPriorityCalls, ChildrenStartOrdinary) {
    SKIP_UNLESS_HOST_ALLOWS(NEEDS_FIFO);
    ChildRun<ChildrenSeen> run = RunInChild<ChildrenSeen>([](ChildrenSeen& seen) {
        seen.raised = RaiseAsTheReportDoes();
        seen.policy = ReadScheduling().policy;
        seen.childPolicy = PolicyOfChild();
    });
    ASSERT_TRUE(run.ended) << run.NotEnded();
    EXPECT_TRUE(run.seen.raised) << "the report's calls failed";
    EXPECT_EQ(run.seen.policy, uint32_t{SCHED_FIFO}) << "the raised thread's policy";
    EXPECT_EQ(run.seen.childPolicy, SCHED_OTHER) << "its child's policy";
}

// Calls the program never makes: each refused, the thread left as it was.
struct RefusalCase {
    const char* name;
    BOOL (*call)();
};
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}
const RefusalCase REFUSAL_CASES[] = {
    {"SetPriorityClass on the thread's handle",
     [] { return SetPriorityClass(GetCurrentThread(), REALTIME_PRIORITY_CLASS); }},
    {"SetPriorityClass to another class",
     [] { return SetPriorityClass(GetCurrentProcess(), 0x20); }},
    {"SetThreadPriority on the process's handle",
     [] { return SetThreadPriority(GetCurrentProcess(), THREAD_PRIORITY_TIME_CRITICAL); }},
    {"SetThreadPriority to another level",
     [] { return SetThreadPriority(GetCurrentThread(), 2); }},
};

struct RefusalSeen {
    BOOL result;
    uint32_t policy;
};

class LinuxPriorityRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(LinuxPriorityRefused, RefusedAndLeftOrdinary) {
    const RefusalCase& c = GetParam();
    ChildRun<RefusalSeen> run = RunInChild<RefusalSeen>([&](RefusalSeen& seen) {
        seen.result = c.call();
        seen.policy = ReadScheduling().policy;
    });
    ASSERT_TRUE(run.ended) << run.NotEnded();
    EXPECT_EQ(run.seen.result, FALSE) << "the call was not refused";
    EXPECT_EQ(run.seen.policy, uint32_t{SCHED_OTHER}) << "the thread's policy after it";
}
INSTANTIATE_TEST_SUITE_P(Cases, LinuxPriorityRefused, testing::ValuesIn(REFUSAL_CASES),
                         CaseName<RefusalCase>);

}  // namespace
