/*
 * Runs MeasureCpuClock against the fake platform, whose fake::ScriptIntervals sets the first
 * counter reading and the cycles counted in each interval. The first test checks the order of
 * calls over five samples. The second checks that the result is the cycles of all intervals
 * divided by the time slept, wherever the counter starts. fake::NextCase is called between cases.
 */
#include <cstdint>
#include <vector>

#include "report/cpu_clock.h"
#include "tests/fake_platform.h"

namespace {

using MeasureCpuClockTest = FakePlatformTest;

// 3000 MHz for 0.5 s is 1.5e9 cycles.
constexpr uint64_t CYCLES_3000_MHZ = 1'500'000'000;  // one 500 ms interval at 3000 MHz

TEST_F(MeasureCpuClockTest, SleepsAndReadsTheCounterInStrictAlternation) {
    // Two readings per sample, in the order the fake returns them.
    const std::vector<uint64_t> readings =
        fake::ScriptIntervals(1'000'000, std::vector<uint64_t>(5, CYCLES_3000_MHZ));
    EXPECT_EQ(MeasureCpuClock(), 3000);

    // In each sample a sleep of 0 comes before the first read and a 500 ms sleep between the
    // reads. The third field is the sleep's length or the reading returned.
    std::vector<Call> expected;
    for (int sample = 0; sample < 5; ++sample) {
        expected.push_back({Op::Sleep, nullptr, 0});
        expected.push_back({Op::ReadTimeStampCounter, nullptr, readings[2 * sample]});
        expected.push_back({Op::Sleep, nullptr, 500});
        expected.push_back({Op::ReadTimeStampCounter, nullptr, readings[2 * sample + 1]});
    }
    EXPECT_EQ(fake::State().calls, expected);
}

struct Case {
    uint64_t firstReading;
    std::vector<uint64_t> intervals;
    int32_t megahertz;
    const char* what;
};

// Five 500 ms sleeps make 2.5 s. So 7 × 1.5e9 = 10.5e9 cycles give 4200, and 7.5e9 + 12.5e6 give
// 3005. Differences taken modulo 2^64 keep the wrapping cases at 3000. A counter that never moves
// gives 0.
TEST_F(MeasureCpuClockTest, SumsEveryIntervalWhereverTheCounterStands) {
    const std::vector<uint64_t> steady(5, CYCLES_3000_MHZ);
    const Case cases[] = {
        {0, steady, 3000, "counter starting at zero"},
        {UINT64_MAX - 2 * CYCLES_3000_MHZ, steady, 3000, "counter wrapping past 2^64 mid-run"},
        {UINT64_MAX - CYCLES_3000_MHZ / 2, steady, 3000, "wrapping inside the first interval"},
        {(uint64_t{1} << 63) - CYCLES_3000_MHZ, steady, 3000, "crossing 2^63"},
        {42,
         {CYCLES_3000_MHZ, CYCLES_3000_MHZ, CYCLES_3000_MHZ, CYCLES_3000_MHZ,
          CYCLES_3000_MHZ + 5 * 2'500'000},
         3005,
         "one long interval moves the mean: nothing is discarded"},
        // A sleep that lasted three times its length (1500 ms of 500): the rate must read high
        // by that whole interval, 4.5e9 of 10.5e9 cycles, not pass as the 3000 of the others.
        {42,
         {CYCLES_3000_MHZ, CYCLES_3000_MHZ, 3 * CYCLES_3000_MHZ, CYCLES_3000_MHZ, CYCLES_3000_MHZ},
         4200,
         "a sleep three times too long mid-run reads high, not set aside"},
        {UINT64_MAX - CYCLES_3000_MHZ,
         {3 * CYCLES_3000_MHZ, CYCLES_3000_MHZ, CYCLES_3000_MHZ, CYCLES_3000_MHZ, CYCLES_3000_MHZ},
         4200,
         "the first sleep three times too long, across the wrap, reads high"},
        {7, std::vector<uint64_t>(5, 0), 0, "a counter that does not move"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::ScriptIntervals(c.firstReading, c.intervals);
        EXPECT_EQ(MeasureCpuClock(), c.megahertz);
        fake::NextCase();
    }
}

}  // namespace
