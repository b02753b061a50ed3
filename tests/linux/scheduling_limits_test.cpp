// What the limits allow, decided without a system call.
#include <gtest/gtest.h>

#include <stdint.h>

#include "platform/linux/scheduling.h"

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

}  // namespace
