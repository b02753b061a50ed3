// The word on the figure: how the sleeps' lateness becomes how high the rate may read, and that
// it is said only after the measurement, covering lateness that Sleep itself cannot see. The
// clock and the counter are scripted (linked in place of the real ones), so no case depends on
// how this machine keeps time.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/clock/clock.h"
#include "platform/linux/measuring/measured_intervals.h"
#include "platform/linux/text/verbose.h"
#include "platform/platform.h"
#include "tests/linux/lib/child_run.h"

namespace {

constexpr int64_t SLEEP_NS = 500 * MILLISECOND;  // the measurement's sleeps: five of 500 ms
constexpr int SLEEPS = 5;
constexpr int64_t MEASURED_NS = SLEEPS * SLEEP_NS;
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
    {"0.9 ms late, the lowest rate (2095.6) rounding to the figure shown (2096)",
     CyclesAt(2096.4), MEASURED_NS, MEASURED_NS + 9 * MILLISECOND / 10, 0},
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

// --- The scripted machine: a clock, and a counter running at a true rate beside it. A
// reading may take time on either side of the instant the counter is read, as a thread
// preempted just before or just after the instruction.

struct Machine {
    int64_t clockNs = 0;
    double megahertz = 0;
    int64_t beforeReadNs = 0;  // for the next reading only
    int64_t afterReadNs = 0;
};
Machine machine;

}  // namespace

int64_t MonotonicNs() {
    return machine.clockNs;
}

// The hardware's clock keeps the scripted one's time: the clocks agree.
int64_t HardwareClockNs() {
    return machine.clockNs;
}

uint64_t ExecuteRdtsc() {
    machine.clockNs += machine.beforeReadNs;
    auto cycles = static_cast<uint64_t>(
        llround(static_cast<double>(machine.clockNs) * machine.megahertz / 1000.0));
    machine.clockNs += machine.afterReadNs;
    machine.beforeReadNs = machine.afterReadNs = 0;
    return cycles;
}

namespace {

// One interval of the measurement: how late its sleep ended by Sleep's own clock read, and
// the time Sleep cannot see, in the readings around the sleep.
struct ScriptedInterval {
    int64_t sleepLateNs;
    int64_t afterOpeningNs;   // the opening reading held up after the counter is read
    int64_t beforeClosingNs;  // the closing one held up before it is read
};

struct MeasurementCase {
    const char* what;
    double megahertz;
    std::vector<ScriptedInterval> intervals;  // the rest of the five on time
    const char* reason;  // said in the word; nullptr where no word is due
    int sleeps = SLEEPS;
    bool verbose = false;
};

const MeasurementCase MEASUREMENT_CASES[] = {
    {"on time", 2096.009, {}, nullptr},
    {"held up 30 ms between each sleep's end and the closing reading", 2096.009,
     {{0, 0, 30 * MILLISECOND}, {0, 0, 30 * MILLISECOND}}, "the processor was busy elsewhere"},
    {"each opening reading held up 30 ms after the counter is read", 2096.009,
     {{0, 30 * MILLISECOND, 0}, {0, 30 * MILLISECOND, 0}}, "the processor was busy elsewhere"},
    {"held up 150 ms before one closing reading, no sleep late", 2096.009,
     {{0, 0, 150 * MILLISECOND}}, "the process was stopped or starved"},
    {"one sleep 30 ms late", 2096.009, {{30 * MILLISECOND, 0, 0}},
     "the processor was busy elsewhere"},
    {"one sleep 99 ms late", 2096.009, {{99 * MILLISECOND, 0, 0}},
     "the processor was busy elsewhere"},
    {"one sleep 100 ms late", 2096.009, {{100 * MILLISECOND, 0, 0}},
     "the process was stopped or starved"},
    {"stopped 0.6 s in one sleep", 2096.009, {{600 * MILLISECOND, 0, 0}},
     "the process was stopped or starved"},
    {"0.2 ms late across a rounding edge: 2097 shown for 2096.43, up to 1 MHz high", 2096.43,
     {{MILLISECOND / 5, 0, 0}}, "the processor was busy elsewhere"},
    {"no sleeps at all, --verbose: nothing to say", 2096.009, {}, nullptr, 0, true},
};

// What the measurement said on standard error, before its end and after, and the figure shown.
struct Said {
    std::string notEnded;  // where the measurement's child did not end of itself: how it ended
    std::string during;
    std::string after;
    long long shown = 0;
};

// Ends what the measurement said while measuring, on standard error.
constexpr char MEASURED[] = "--- measured\n";

// Runs the measurement's pattern on the scripted machine in a child (the intervals' record
// is the process's own), its standard error read back here.
Said Measure(const MeasurementCase& c) {
    struct Shown {
        long long megahertz;
    };
    ChildRun<Shown> run = RunInChild<Shown>([&](Shown& shown) {
        machine.megahertz = c.megahertz;
        if (c.verbose) BeVerbose();
        uint64_t cycles = 0;
        for (int i = 0; i < c.sleeps; ++i) {
            ScriptedInterval interval =
                i < static_cast<int>(c.intervals.size()) ? c.intervals[i] : ScriptedInterval{};
            NoteSleepZero();
            machine.afterReadNs = interval.afterOpeningNs;
            cycles -= ReadTimeStampCounter();
            machine.clockNs += SLEEP_NS + interval.sleepLateNs;
            NoteTimedSleep(SLEEP_NS, interval.sleepLateNs);
            machine.beforeReadNs = interval.beforeClosingNs;
            cycles += ReadTimeStampCounter();
        }
        fputs(MEASURED, stderr);
        TellHowTheSleepsEnded();
        TellHowTheSleepsEnded();  // once only
        shown.megahertz = llround(static_cast<double>(cycles) * 1000.0 / MEASURED_NS);
    });
    Said said;
    if (!run.ended) said.notEnded = run.NotEnded();
    size_t measured = run.errors.find(MEASURED);
    if (measured == std::string::npos) {
        said.during = run.errors;
        return said;
    }
    said.during = run.errors.substr(0, measured);
    said.after = run.errors.substr(measured + sizeof MEASURED - 1);
    said.shown = run.seen.megahertz;
    return said;
}

// Nothing is said while measuring. Where the figure shown stands above the true rate, one line
// after it says why, and how high it may read: at least as high as it does.
TEST(MeasuredIntervals, SaidAfterTheMeasurementCoveringWhatSleepCannotSee) {
    for (const MeasurementCase& c : MEASUREMENT_CASES) {
        SCOPED_TRACE(c.what);
        Said said = Measure(c);
        if (!said.notEnded.empty()) {
            ADD_FAILURE() << said.notEnded;
            continue;
        }
        EXPECT_EQ(said.during, "") << "said during the measurement";
        double error = static_cast<double>(said.shown) - c.megahertz;
        if (c.reason == nullptr) {
            EXPECT_EQ(said.after, "");
            EXPECT_LT(error, 0.5) << "shown " << said.shown;
            continue;
        }
        long long bound = -1;
        size_t at = said.after.find("may read up to ");
        if (at != std::string::npos) {
            sscanf(said.after.c_str() + at, "may read up to %lld MHz high", &bound);
        }
        EXPECT_NE(said.after.find(std::string("(") + c.reason + ")"), std::string::npos)
            << said.after;
        EXPECT_EQ(said.after.find('\n'), said.after.size() - 1) << "not one line: " << said.after;
        EXPECT_GE(static_cast<double>(bound), error)
            << "shown " << said.shown << " for " << c.megahertz << ", said: " << said.after;
    }
}

}  // namespace
