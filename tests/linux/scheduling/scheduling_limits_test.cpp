// What the limits allow, decided without a system call.
#include <gtest/gtest.h>

#include <stdint.h>

#include "platform/linux/scheduling/scheduling.h"

namespace {

constexpr int WANTED = 49;

TEST(SchedulingLimits, FifoLevelWithinRtprioLimit) {
    struct Case {
        rlim_t limit;
        int level;
    };
    const Case cases[] = {
        {0, 0},                   // no real-time level at all
        {1, 1},                   // below the level wanted: the limit itself
        {10, 10},                 // an audio group's usual limit
        {WANTED - 1, WANTED - 1},
        {WANTED, WANTED},         // at or above: the level wanted
        {99, WANTED},
        {RLIM_INFINITY, WANTED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FifoLevelWithinLimit(WANTED, c.limit), c.level) << "RLIMIT_RTPRIO " << c.limit;
    }
}

TEST(SchedulingLimits, NiceFloorWithinNiceLimit) {
    struct Case {
        rlim_t limit;
        int floor;
    };
    const Case cases[] = {
        {0, 20},  // no lower than 20: never below where the thread already is
        {1, 19},
        {20, 0},
        {25, -5},
        {40, -20},
        {41, -20},
        {rlim_t{1} << 31, -20},  // does not fit an int: clamped before the conversion
        {rlim_t{1} << 32, -20},
        {RLIM_INFINITY, -20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NiceFloorWithinLimit(c.limit), c.floor) << "RLIMIT_NICE " << c.limit;
    }
}

TEST(SchedulingLimits, RealtimeKitLevelAndRunLimit) {
    // RealtimeKit's defaults on Debian: MaxRealtimePriority 20, RTTimeUSecMax 200000.
    EXPECT_EQ(RealtimeKitLevel(WANTED, 20), 20);
    EXPECT_EQ(RealtimeKitLevel(WANTED, 99), WANTED);
    EXPECT_EQ(RealtimeKitLevel(WANTED, 0), 0);
    EXPECT_EQ(RealtimeKitLevel(WANTED, -1), 0);

    EXPECT_EQ(RealtimeKitRtTime(RLIM_INFINITY, 200'000), rlim_t{200'000});
    EXPECT_EQ(RealtimeKitRtTime(50'000, 200'000), rlim_t{50'000});  // cannot be raised
    EXPECT_EQ(RealtimeKitRtTime(RLIM_INFINITY, 0), RLIM_INFINITY);   // no demand given
}

TEST(SchedulingLimits, RunLimitWarningComesBeforeTheKill) {
    // The kernel counts the ticks (4 ms at HZ 250) a real-time thread was running at, and
    // looks at the limits only on the tick after the soft limit's: the warning must fall at
    // least a tick before the hard limit.
    constexpr rlim_t TICK = 4'000;
    struct Case {
        rlim_t hard;
        rlim_t soft;
    };
    const Case cases[] = {
        {RLIM_INFINITY, RLIM_INFINITY},  // nothing kills: no warning needed
        {4'000, 0},                      // one tick: killed on it
        {8'000, 0},                      // two: killed on the second, checked first on it
        {8'001, 4'000},                  // three: warned on the second, killed on the third
        {12'000, 4'000},                 // half (6 ms) would first be checked on the third
        {20'000, 10'000},                // half
        {200'000, 100'000},              // RealtimeKit's default maximum
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunLimitWarning(c.hard, TICK), c.soft) << "hard RLIMIT_RTTIME " << c.hard;
    }
    EXPECT_EQ(RunLimitWarning(20'000, 10'000), rlim_t{0});  // HZ 100: two ticks
    EXPECT_EQ(RunLimitWarning(3'000, 1'000), rlim_t{1'000});  // HZ 1000
}

}  // namespace
