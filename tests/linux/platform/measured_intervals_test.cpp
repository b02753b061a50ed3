// The word on the figure: how the sleeps' lateness becomes how high the rate may read, and that
// it is said only after the measurement, covering lateness that Sleep itself cannot see.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cstdint>
#include <string>

#include "platform/linux/measuring/measured_intervals.h"
#include "platform/platform.h"

namespace {

constexpr int64_t MILLISECOND = 1'000'000;
constexpr int64_t MEASURED_NS = 2'500 * MILLISECOND;  // five sleeps of 500 ms
// Cycles over the measurement's 2.5 s at a rate in MHz (cycles per microsecond).
constexpr uint64_t CyclesAt(double megahertz, int64_t ns = MEASURED_NS) {
    return static_cast<uint64_t>(megahertz * static_cast<double>(ns) / 1000.0 + 0.5);
}

struct BoundCase {
    const char* what;
    uint64_t cycles;
    int64_t nominalNs;
    int64_t longestNs;
    int64_t bound;
};

// The rates as the development machine's counter runs (2096.009 MHz) and at the edges of
// rounding; the example of the word itself: 48 ms late in all, up to 40 MHz high.
const BoundCase BOUND_CASES[] = {
    {"on time", CyclesAt(2096.009), MEASURED_NS, MEASURED_NS, 0},
    {"48 ms late in all", CyclesAt(2096.009, MEASURED_NS + 48 * MILLISECOND), MEASURED_NS,
     MEASURED_NS + 48 * MILLISECOND, 40},
    {"0.2 ms late, the figure still the true one",
     CyclesAt(2096.2, MEASURED_NS + MILLISECOND / 5), MEASURED_NS,
     MEASURED_NS + MILLISECOND / 5, 0},
    {"0.2 ms late, across a rounding edge: 2097 shown for 2096.43",
     CyclesAt(2096.43, MEASURED_NS + MILLISECOND / 5), MEASURED_NS,
     MEASURED_NS + MILLISECOND / 5, 1},
    {"a half shown goes to the even figure, which the true one rounds to too",
     CyclesAt(2096.5), MEASURED_NS, MEASURED_NS + 1'000, 0},
    {"an odd half shown goes up, past the true one", CyclesAt(2097.5), MEASURED_NS,
     MEASURED_NS + 10'000, 1},
    {"stopped for 3 s", CyclesAt(2096.009, MEASURED_NS + 3'000 * MILLISECOND), MEASURED_NS,
     MEASURED_NS + 3'000 * MILLISECOND, 2515},
    {"clock reads wider than the lateness: the bound errs high, never low",
     CyclesAt(2096.009, MEASURED_NS + 10 * MILLISECOND), MEASURED_NS,
     MEASURED_NS + 12 * MILLISECOND, 10},
    {"no intervals", 0, 0, 0, 0},
};

TEST(MeasuredIntervals, LatenessBecomesHowHighTheRateMayRead) {
    for (const BoundCase& c : BOUND_CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MegahertzHighBound(c.cycles, c.nominalNs, c.longestNs), c.bound);
    }
}

// The clock the sleeps keep their length by, CLOCK_MONOTONIC, running `fast` (a fraction: 1/12
// is chrony's most, 83,333 ppm) against the hardware's, which keeps true time here; the counter
// at `trueMhz`; the intervals `lateNs` longer than their sleeps, by the slewed clock.
struct ClockCase {
    const char* what;
    double trueMhz;
    double fast;
    int64_t lateNs;
    FigureBounds bounds;
};

const ClockCase CLOCK_CASES[] = {
    {"the clocks agree", 2096.009, 0, 0, {0, 0, false}},
    {"NTP's everyday correction, 50 ppm: not the clocks' doing, though across a rounding edge",
     2096.52, 50e-6, 0, {0, 0, false}},
    {"300 ppm fast at 3000 MHz moves it by 0.9 MHz", 3000, 300e-6, 0, {0, 0, false}},
    {"500 ppm fast (ntpd's most) at 3000.2 MHz: 2999 shown", 3000.2, 500e-6, 0, {0, 2, true}},
    {"500 ppm slow: 2097 shown for 2096.009", 2096.009, -500e-6, 0, {1, 0, true}},
    {"8.3 % fast, as chrony slews: 1935 shown", 2096.009, 1.0 / 12, 0, {0, 162, true}},
    {"8.3 % slow: 2287 shown", 2096.009, -1.0 / 12, 0, {191, 0, true}},
    {"8.3 % fast and 48 ms late: 1972 shown, the interval no shorter than its sleeps",
     2096.009, 1.0 / 12, 48 * MILLISECOND, {0, 165, true}},
    {"8.3 % slow and 48 ms late: 2330 shown, the two together", 2096.009, -1.0 / 12,
     48 * MILLISECOND, {234, 0, true}},
    {"48 ms late, the clocks agreeing: the lateness's bound alone", 2096.009, 0,
     48 * MILLISECOND, {40, 0, false}},
};

TEST(MeasuredIntervals, ClocksRatesBecomeHowHighOrLowTheRateMayRead) {
    for (const ClockCase& c : CLOCK_CASES) {
        SCOPED_TRACE(c.what);
        int64_t longestNs = MEASURED_NS + c.lateNs;
        auto rawNs = static_cast<int64_t>(static_cast<double>(longestNs) / (1 + c.fast));
        FigureBounds bounds = BoundsBesideHardwareClock(CyclesAt(c.trueMhz, rawNs), MEASURED_NS,
                                                        longestNs, longestNs, rawNs);
        EXPECT_EQ(bounds.highMhz, c.bounds.highMhz);
        EXPECT_EQ(bounds.lowMhz, c.bounds.lowMhz);
        EXPECT_EQ(bounds.clockCounted, c.bounds.clockCounted);
    }
}

int64_t Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000 * MILLISECOND + now.tv_nsec;
}

// The measurement's pattern with its sleeps shortened, the thread kept from the counter for
// GAP_MS after each sleep has ended, where Sleep cannot see it, as a preemption there would.
// Runs in a child whose standard error is a pipe: nothing may come out of it until the sleeps
// are told, and then the word, whose bound must cover the rate's error against the counter's
// rate read alongside.
TEST(MeasuredIntervals, SaidAfterTheMeasurementCoveringWhatSleepCannotSee) {
    constexpr int SLEEPS = 2;
    constexpr DWORD SLEEP_MS = 100;
    constexpr int64_t GAP_MS = 30;
    int errors[2];
    ASSERT_EQ(pipe2(errors, O_NONBLOCK), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(errors[1], STDERR_FILENO);
        int64_t startNs = Now();
        uint64_t startCycles = __rdtsc();
        uint64_t cycles = 0;
        for (int i = 0; i < SLEEPS; ++i) {
            Sleep(0);
            cycles -= ReadTimeStampCounter();
            Sleep(SLEEP_MS);
            for (int64_t until = Now() + GAP_MS * MILLISECOND; Now() < until;) {
            }
            cycles += ReadTimeStampCounter();
        }
        double trueMegahertz = static_cast<double>(__rdtsc() - startCycles) * 1000.0 /
                               static_cast<double>(Now() - startNs);
        char quiet = 0;
        if (read(errors[0], &quiet, 1) == 1) _exit(10);  // said inside the measurement
        TellHowTheSleepsEnded();
        fflush(stderr);
        long long shown = static_cast<long long>(
            static_cast<double>(cycles) * 1000.0 / (SLEEPS * SLEEP_MS * 1'000'000.0) + 0.5);
        char said[512] = {};
        ssize_t length = read(errors[0], said, sizeof said - 1);
        long long bound = 0;
        const char* at = length > 0 ? strstr(said, "may read up to ") : nullptr;
        if (at == nullptr || sscanf(at, "may read up to %lld MHz high", &bound) != 1) _exit(11);
        _exit(static_cast<double>(shown) - trueMegahertz <= static_cast<double>(bound) ? 0 : 12);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 10) << "a line was written during the measurement";
    EXPECT_NE(WEXITSTATUS(status), 11) << "no word, or not the word, after the measurement";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the bound does not cover the error shown";
}

}  // namespace
