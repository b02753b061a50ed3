#include "platform/linux/measuring/measured_intervals.h"
#include "platform/platform.h"

#include <ctype.h>
#include <stdio.h>

#include <string>

#include "platform/linux/clock/clock.h"
#include "platform/linux/text/standard_output.h"
#include "platform/linux/text/verbose.h"
#include "report/round_half_to_even.h"

namespace {

// One interval this much longer than its sleep: more than a busy processor's few scheduler
// ticks (4 to 10 ms each); a process stopped (SIGSTOP, a debugger, a paused machine) or
// starved for a long while.
constexpr int64_t STOPPED_LATENESS = 100 * MILLISECOND;
// The intervals --verbose lists one by one; the measurement has five.
constexpr int LISTED_INTERVALS = 16;

enum class NextReading { PLAIN, OPENS, CLOSES };

struct Interval {
    int64_t nominalNs;    // the sleep's length
    int64_t sleepLateNs;  // how late the sleep ended, by its own last clock read
    int64_t longestNs;    // from the clock read before its opening reading to the one after
};

// Written by the measuring thread alone, which also tells them.
NextReading next = NextReading::PLAIN;
bool intervalOpen = false;
uint64_t openingCycles = 0;
int64_t openingClockNs = 0;
int64_t openingRawNs = 0;
int64_t sleptNs = 0;       // the timed sleep the next reading closes
int64_t sleepLateNs = 0;
Interval listed[LISTED_INTERVALS];
int intervals = 0;
uint64_t totalCycles = 0;  // wraps as the measurement's own total does
int64_t totalNominalNs = 0;
int64_t totalLongestNs = 0;
int64_t totalLongestRawNs = 0;  // the same spans, by the hardware clock
int64_t worstLatenessNs = 0;  // of one interval
bool told = false;

// Milliseconds as a person reads them: whole ones where there are many, else a few decimals.
const char* Milliseconds(int64_t ns, char (&text)[32]) {
    double ms = static_cast<double>(ns) / MILLISECOND;
    snprintf(text, sizeof text, ms >= 10 ? "%.0f" : ms >= 0.1 ? "%.1f" : "%.3f", ms);
    return text;
}

// Cycles per microsecond are MHz.
double Megahertz(uint64_t cycles, int64_t ns) {
    return static_cast<double>(cycles) * static_cast<double>(MICROSECOND) /
           static_cast<double>(ns);
}

// The least whole number at or above `value`, which is positive.
int64_t WholeAtOrAbove(double value) {
    auto whole = static_cast<int64_t>(value);
    return whole < value ? whole + 1 : whole;
}

void NoteInterval(uint64_t closingCycles, int64_t closingClockNs, int64_t closingRawNs) {
    Interval interval{sleptNs, sleepLateNs, closingClockNs - openingClockNs};
    if (intervals < LISTED_INTERVALS) listed[intervals] = interval;
    ++intervals;
    totalCycles += closingCycles - openingCycles;
    totalNominalNs += interval.nominalNs;
    totalLongestNs += interval.longestNs;
    totalLongestRawNs += closingRawNs - openingRawNs;
    if (interval.longestNs - interval.nominalNs > worstLatenessNs) {
        worstLatenessNs = interval.longestNs - interval.nominalNs;
    }
}

}  // namespace

void NoteSleepZero() {
    next = NextReading::OPENS;
}

void NoteTimedSleep(int64_t nominalNs, int64_t lateNs) {
    next = intervalOpen ? NextReading::CLOSES : NextReading::PLAIN;
    sleptNs = nominalNs;
    sleepLateNs = lateNs;
}

uint64_t ReadTimeStampCounter() {
    NextReading reading = next;
    next = NextReading::PLAIN;
    if (reading == NextReading::OPENS) {
        int64_t rawBefore = HardwareClockNs();
        int64_t before = MonotonicNs();
        uint64_t cycles = ExecuteRdtsc();
        intervalOpen = true;
        openingCycles = cycles;
        openingClockNs = before;
        openingRawNs = rawBefore;
        return cycles;
    }
    uint64_t cycles = ExecuteRdtsc();
    if (reading == NextReading::CLOSES) {
        int64_t after = MonotonicNs();
        NoteInterval(cycles, after, HardwareClockNs());
        intervalOpen = false;
    }
    return cycles;
}

int64_t MegahertzHighBound(uint64_t cycles, int64_t nominalNs, int64_t longestNs) {
    if (nominalNs <= 0 || longestNs <= 0) return 0;
    int32_t shown = RoundHalfToEven(Megahertz(cycles, nominalNs));  // as the report rounds it
    double lowest = Megahertz(cycles, longestNs);
    if (RoundHalfToEven(lowest) >= shown) return 0;
    return WholeAtOrAbove(shown - lowest);
}

FigureBounds BoundsBesideHardwareClock(uint64_t cycles, int64_t nominalNs, int64_t longestNs,
                                       int64_t monotonicNs, int64_t rawNs) {
    FigureBounds bounds{MegahertzHighBound(cycles, nominalNs, longestNs), 0, false};
    if (nominalNs <= 0 || longestNs <= 0 || monotonicNs <= 0 || rawNs <= 0) return bounds;
    // Each sleep lasted its nominal length by CLOCK_MONOTONIC; by the hardware's clock, that
    // length times raw / monotonic. So the rate by that clock is the figure's times the inverse.
    double figure = Megahertz(cycles, nominalNs);
    double ratio = static_cast<double>(rawNs) / static_cast<double>(monotonicNs);
    double byHardware = figure / ratio;
    if (byHardware - figure > -1.0 && byHardware - figure < 1.0) return bounds;
    bounds.clockCounted = true;
    // The longest the intervals can have lasted, in the hardware clock's time.
    auto longestRaw = static_cast<int64_t>(static_cast<double>(longestNs) * ratio);
    bounds.highMhz = MegahertzHighBound(cycles, nominalNs, longestRaw);
    // The shortest is the sleeps' length: no rate can stand above the one they give.
    int32_t shown = RoundHalfToEven(figure);
    if (RoundHalfToEven(byHardware) > shown) bounds.lowMhz = WholeAtOrAbove(byHardware - shown);
    return bounds;
}

std::string TellHowTheSleepsEnded() {
    if (told) return "";
    told = true;
    char late[32], over[32];
    for (int i = 0; i < intervals && i < LISTED_INTERVALS; ++i) {
        const Interval& interval = listed[i];
        VerboseNote("sleep %d of %lld ms: ended %s ms late; its interval, read from outside, "
                    "%s ms longer than the sleep", i + 1,
                    static_cast<long long>(interval.nominalNs / MILLISECOND),
                    Milliseconds(interval.sleepLateNs, late),
                    Milliseconds(interval.longestNs - interval.nominalNs, over));
    }
    if (intervals > 0 && totalLongestRawNs > 0) {
        double ppm = (static_cast<double>(totalLongestNs) / static_cast<double>(totalLongestRawNs)
                      - 1.0) * 1e6;
        VerboseNote("the sleeps' clock, CLOCK_MONOTONIC, ran %+.0f ppm against the hardware's, "
                    "CLOCK_MONOTONIC_RAW", ppm);
    }
    TellVerboseNotes();
    if (intervals == 0) return "";
    int64_t latenessBound = MegahertzHighBound(totalCycles, totalNominalNs, totalLongestNs);
    FigureBounds bounds = BoundsBesideHardwareClock(totalCycles, totalNominalNs, totalLongestNs,
                                                    totalLongestNs, totalLongestRawNs);
    Milliseconds(totalLongestNs - totalNominalNs, late);
    if (bounds.highMhz == 0 && bounds.lowMhz == 0) {
        VerboseNote("the sleeps ended %s ms late in all: too little to move the figure by 1 MHz",
                    late);
        return "";
    }
    std::string why;
    if (latenessBound != 0) {
        why = worstLatenessNs >= STOPPED_LATENESS ? "the process was stopped or starved"
                                                  : "the processor was busy elsewhere";
    }
    if (bounds.clockCounted) {
        double fastPercent = (static_cast<double>(totalLongestNs) /
                                  static_cast<double>(totalLongestRawNs) - 1.0) * 100.0;
        char clock[128];
        snprintf(clock, sizeof clock, "%sthe clock they were timed by, which NTP slews, ran "
                 "%.2g %% %s against the hardware's", why.empty() ? "" : "; ",
                 fastPercent > 0 ? fastPercent : -fastPercent, fastPercent > 0 ? "fast" : "slow");
        why += clock;
    }
    std::string may;
    if (bounds.highMhz != 0) may = std::to_string(bounds.highMhz) + " MHz high";
    if (bounds.highMhz != 0 && bounds.lowMhz != 0) may += " or ";
    if (bounds.lowMhz != 0) may += std::to_string(bounds.lowMhz) + " MHz low";
    SayOnStandardError(std::string("the sleeps ended ") + late + " ms late in all (" + why +
                       "); the rate may read up to " + may);
    // The box's note, for whoever reads no standard error: the same reason and bound.
    std::string note = why + " while measuring: this may read up to " + may + ".";
    note[0] = static_cast<char>(toupper(static_cast<unsigned char>(note[0])));
    return note;
}
