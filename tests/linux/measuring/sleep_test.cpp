// The measurement's sleeps: never early nor much late, nor awake, at every priority the
// measurement may get and where a filter refuses the sleep's call. Each case runs in a child
// process (child_run.h), so that the priority it takes stays there.
#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>

#include "platform/linux/scheduling/scheduling.h"
#include "platform/platform.h"
#include "tests/linux/lib/case_name.h"
#include "tests/linux/lib/child_run.h"
#include "tests/linux/lib/host_allows.h"
#include "tests/linux/measuring/report_priority.h"

namespace {

// A sleep may end this much late and still count: beyond any wake-up delay, and beyond the
// 100 ms for which this machine's host holds a processor while every one is busy; well short
// of the 500 ms sleep done twice.
constexpr int64_t LONG_LATE_BOUND = 200 * MILLISECOND;
// Where the priority granted puts the thread above everything else, a sleep ends within this,
// bar one that the host spoiled: a thread stopped until its next tick or period is later.
constexpr int64_t PRECISE_LATE_BOUND = 1 * MILLISECOND;
constexpr int SPOILED_SLEEPS_ALLOWED = 1;
// A sleep that waited awake for its whole length would use about that much processor time.
constexpr int64_t SLEEP_PROCESSOR_BOUND = 50 * MILLISECOND;

// The sleeps of each case, each after a Sleep(0), as in the measurement.
constexpr DWORD SLEEP_LENGTHS_MS[] = {1, 2, 7, 20, 100, 500};
constexpr size_t SLEEP_COUNT = std::size(SLEEP_LENGTHS_MS);

// How long each sleep lasted, and how much processor time the thread used in it.
struct SleepsSeen {
    bool prepared;
    int64_t slept[SLEEP_COUNT];
    int64_t busy[SLEEP_COUNT];
};
void SeeSleeps(SleepsSeen& seen) {
    for (size_t i = 0; i < SLEEP_COUNT; ++i) {
        Sleep(0);
        int64_t start = ClockNs(CLOCK_MONOTONIC);
        int64_t startBusy = ClockNs(CLOCK_THREAD_CPUTIME_ID);
        Sleep(SLEEP_LENGTHS_MS[i]);
        seen.slept[i] = ClockNs(CLOCK_MONOTONIC) - start;
        seen.busy[i] = ClockNs(CLOCK_THREAD_CPUTIME_ID) - startBusy;
    }
}

constexpr bool PRECISE = true;
constexpr bool AS_LOAD_ALLOWS = false;

struct SleepCase {
    const char* name;
    unsigned needs;
    bool (*prepare)();
    bool precise;  // above every ordinary task: each sleep ends within the precise bound
};
void PrintTo(const SleepCase& c, std::ostream* out) {
    *out << c.name;
}

bool RaisedToFifo() {
    return RaiseAsTheReportDoes() && ReadScheduling().policy == SCHED_FIFO;
}

const SleepCase SLEEP_CASES[] = {
    {"at ordinary priority", 0, [] { return true; }, AS_LOAD_ALLOWS},
    {"at the priority granted", NEEDS_FIFO, RaisedToFifo, PRECISE},
    {"with clock_nanosleep refused by a filter", 0,
     [] { return RefuseSystemCall(SYS_clock_nanosleep, EPERM); }, AS_LOAD_ALLOWS},
    {"at the priority granted, clock_nanosleep refused", NEEDS_FIFO,
     [] { return RaisedToFifo() && RefuseSystemCall(SYS_clock_nanosleep, EPERM); }, PRECISE},
};

class LinuxSleep : public testing::TestWithParam<SleepCase> {};

TEST_P(LinuxSleep, NeitherEarlyNorLongLateNorBusy) {
    const SleepCase& c = GetParam();
    SKIP_UNLESS_HOST_ALLOWS(c.needs);
    ChildRun<SleepsSeen> run = RunInChild<SleepsSeen>([&](SleepsSeen& seen) {
        WithoutSystemBus();
        seen.prepared = c.prepare();
        if (seen.prepared) SeeSleeps(seen);
    });
    ASSERT_TRUE(run.ended) << run.NotEnded();
    ASSERT_TRUE(run.seen.prepared) << "the case could not be set up";
    int late = 0;
    for (size_t i = 0; i < SLEEP_COUNT; ++i) {
        int64_t nominal = int64_t{SLEEP_LENGTHS_MS[i]} * MILLISECOND;
        int64_t slept = run.seen.slept[i];
        std::string sleep = "Sleep(" + std::to_string(SLEEP_LENGTHS_MS[i]) + ")";
        EXPECT_GE(slept, nominal) << sleep << " ended early";
        EXPECT_LE(slept, nominal + LONG_LATE_BOUND) << sleep << " ended long late";
        EXPECT_LE(run.seen.busy[i], SLEEP_PROCESSOR_BOUND) << sleep << " kept the processor busy";
        late += slept > nominal + PRECISE_LATE_BOUND;
    }
    if (c.precise) {
        EXPECT_LE(late, SPOILED_SLEEPS_ALLOWED)
            << "sleeps late by more than " << PRECISE_LATE_BOUND / MICROSECOND
            << " us above every ordinary task";
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, LinuxSleep, testing::ValuesIn(SLEEP_CASES), CaseName<SleepCase>);

// How often the calling thread has blocked of its own accord: each time it sleeps, and so
// each time it wakes again.
int64_t Blocked() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// An ordinary thread (no real-time, no RealtimeKit) on a busy processor: each time it wakes
// during a sleep, to see how late it woke or to wait out the last stretch awake, it must go
// back to sleep or return within its slice; else the scheduler takes the processor away for
// a tick whenever it chooses again meanwhile, and the sleep ends that much late. What the
// thread ran, its own processor time, is counted per wake-up; the time it spent waiting for
// the processor is not counted, so every core busy beside the test leaves the figure as it
// is. A competitor shares its processor throughout: a thread as ordinary as it is, pinned
// with it to one processor.
TEST(LinuxSleepOrdinary, EachWakeUpFitsTheSliceWhileAnotherThreadCompetes) {
    constexpr int SLEEPS = 80;
    constexpr DWORD SLEEP_MS = 20;
    // Sleeps allowed to run longer: a wake-up's own work is not the program's to bound, and
    // the thread is charged for interrupts that come while it runs. Here 1 to 5 of 80 did, and
    // up to 12 with every core busy besides; 34 to 53 (22 to 26 with every core busy), with an
    // ordinary thread's wait awake as long as a real-time one's, 1 ms (in the other sleeps it
    // woke too late to wait at all).
    constexpr int OVERRUNS_ALLOWED = SLEEPS / 4;
    struct Seen {
        bool setUp;  // CAP_SYS_NICE dropped where it could be, pinned to one processor
        bool ordinary;  // the raise left it at an ordinary priority, as it must be here
        int overruns;
        int64_t slice, most;
    };
    ChildRun<Seen> run = RunInChild<Seen>([](Seen& seen) {
        WithoutSystemBus();  // no RealtimeKit
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        seen.setUp = (!ThisHost().dropsCapSysNice || DropCapSysNice()) &&
                     sched_setaffinity(0, sizeof one, &one) == 0;
        if (!seen.setUp) return;
        std::atomic<bool> stop{false};
        std::thread competitor([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
        bool raised = RaiseAsTheReportDoes();
        ReadBack now = ReadScheduling();
        seen.ordinary = raised && now.policy == SCHED_OTHER;
        seen.slice = now.runtime != 0 ? static_cast<int64_t>(now.runtime)
                                      : static_cast<int64_t>(FAIR_SLICE_NS);
        for (int i = 0; seen.ordinary && i < SLEEPS; ++i) {
            Sleep(0);
            int64_t blocked = Blocked();
            int64_t start = ClockNs(CLOCK_THREAD_CPUTIME_ID);
            Sleep(SLEEP_MS);
            int64_t processor = ClockNs(CLOCK_THREAD_CPUTIME_ID) - start;
            int64_t wakeUps = std::max<int64_t>(Blocked() - blocked, 1);
            seen.overruns += processor > wakeUps * seen.slice;
            seen.most = std::max(seen.most, processor / wakeUps);
        }
        stop = true;
        competitor.join();
    });
    ASSERT_TRUE(run.ended) << run.NotEnded();
    ASSERT_TRUE(run.seen.setUp) << "could not drop CAP_SYS_NICE or pin to one processor";
    if (!run.seen.ordinary) {
        GTEST_SKIP() << "the thread could not be held at an ordinary priority here (it was "
                        "granted real-time within RLIMIT_RTPRIO)";
    }
    EXPECT_LE(run.seen.overruns, OVERRUNS_ALLOWED)
        << "sleeps that ran longer than a slice (" << run.seen.slice / MICROSECOND
        << " us) per wake-up, of " << SLEEPS << "; the most per wake-up: "
        << run.seen.most / MICROSECOND << " us";
}

// chrt -d --sched-runtime 200000 --sched-deadline 20000000 --sched-period 20000000 0: the
// policy is kept, and a wait awake that outlasted the 200 us budget would be stopped until the
// next period, 20 ms late. Each sleep follows a Sleep(0), as in the measurement, which starts a
// whole budget. The kernel stops an overrun only where a tick falls past the budget, and a busy
// machine makes some sleeps late anyway, so lateness tells the two apart poorly; the processor
// time each sleep took against the budget tells them apart plainly.
TEST(LinuxSleepDeadline, AwakeWaitFitsTheBudget) {
    SKIP_UNLESS_HOST_ALLOWS(NEEDS_DEADLINE);
    constexpr int SLEEPS = 80;
    constexpr int64_t BUDGET = 200 * MICROSECOND;
    // A wake-up on a loaded machine can itself take most of a budget (5 of 80 sleeps went over
    // at a load average of 20); a wait that outlasts the budget goes over it in every sleep.
    constexpr int SPOILED_ALLOWED = SLEEPS / 4;
    struct Seen {
        bool tookDeadline;
        bool raised;  // the report's calls succeeded and left SCHED_DEADLINE
        int early, overBudget;
        int64_t most;  // the most processor time one sleep took
    };
    ChildRun<Seen> run = RunInChild<Seen>([](Seen& seen) {
        WithoutSystemBus();
        // Its first run pays for the pages the fork left shared: charged to the budget, that
        // would hold the thread back for periods on end.
        Sleep(1);
        seen.tookDeadline = TakeDeadline(BUDGET, 20 * MILLISECOND);
        if (!seen.tookDeadline) return;
        seen.raised = RaiseAsTheReportDoes() && ReadScheduling().policy == SCHED_DEADLINE;
        if (!seen.raised) return;
        for (int i = 0; i < SLEEPS; ++i) {
            Sleep(0);
            int64_t start = ClockNs(CLOCK_MONOTONIC);
            int64_t startBusy = ClockNs(CLOCK_THREAD_CPUTIME_ID);
            Sleep(2);
            int64_t busy = ClockNs(CLOCK_THREAD_CPUTIME_ID) - startBusy;
            seen.early += ClockNs(CLOCK_MONOTONIC) - start < 2 * MILLISECOND;
            seen.overBudget += busy > BUDGET;
            if (busy > seen.most) seen.most = busy;
        }
    });
    ASSERT_TRUE(run.ended) << run.NotEnded();
    ASSERT_TRUE(run.seen.tookDeadline) << "could not take SCHED_DEADLINE";
    ASSERT_TRUE(run.seen.raised) << "the report's calls failed, or did not keep SCHED_DEADLINE";
    EXPECT_EQ(run.seen.early, 0) << "sleeps that ended early, of " << SLEEPS;
    EXPECT_LE(run.seen.overBudget, SPOILED_ALLOWED)
        << "sleeps that took more processor time than the budget, of " << SLEEPS
        << "; the most: " << run.seen.most / MICROSECOND << " us";
}

}  // namespace
