// The fake's own check, on which every test that loops over cases rests: a case that leaves
// scripted counter readings unread fails, whichever case of the loop it is.
#include <gtest/gtest-spi.h>

#include <vector>

#include "platform/platform.h"
#include "tests/fake_platform.h"

namespace {

using FakePlatformCheck = FakePlatformTest;

// Three cases, each scripting one interval (two readings); the middle one reads only one.
void LoopWithAMiddleCaseThatLeavesAReading() {
    for (int readingsUsed : {2, 1, 2}) {
        fake::ScriptIntervals(0, std::vector<uint64_t>{1'000});
        for (int i = 0; i < readingsUsed; ++i) ReadTimeStampCounter();
        fake::NextCase();
    }
}

TEST_F(FakePlatformCheck, AMiddleCaseThatLeavesReadingsUnreadFails) {
    EXPECT_NONFATAL_FAILURE(LoopWithAMiddleCaseThatLeavesAReading(),
                            "1 scripted counter readings unread");
    EXPECT_TRUE(fake::State().counterReadings.empty())
        << "the next case starts with its own script";
    EXPECT_TRUE(fake::State().calls.empty()) << "the next case starts with its own record";
}

}  // namespace
