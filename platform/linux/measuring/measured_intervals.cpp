#include "platform/linux/measuring/measured_intervals.h"
#include "platform/platform.h"

#include <ctype.h>
#include <stdio.h>

#include <string>

#include "platform/linux/clock/clock.h"
#include "platform/linux/text/standard_output.h"
#include "platform/linux/text/verbose.h"
#include "report/cpu_clock.h"
#include "report/round_half_to_even.h"

namespace {

// One interval this much longer than its sleep: more than a busy processor's few scheduler
// ticks (4 to 10 ms each); a process stopped (SIGSTOP, a debugger, a paused machine) or
// starved for a long while.
constexpr Nanoseconds STOPPED_LATENESS = 100 * MILLISECOND;

// What the next counter reading is, as the sleeps before it left it.
enum class Phase {
    IDLE,     // no interval open: a plain reading
    OPENING,  // after a Sleep(0): the reading opens an interval
    OPEN,     // an interval opened, its timed sleep still to come
    CLOSING,  // its timed sleep over: the reading closes it
};

// The clock reads and counter reading that open an interval, on its outside.
struct Opening {
    uint64_t cycles;
    Nanoseconds clockNs;
    Nanoseconds rawNs;  // by the hardware's clock
};

struct Interval {
    uint64_t cycles;
    Nanoseconds nominalNs;     // the sleep's length
    Nanoseconds sleepLateNs;   // how late the sleep ended, by its own last clock read
    Nanoseconds longestNs;     // from the clock read before its opening reading to the one after
    Nanoseconds longestRawNs;  // the same span, by the hardware's clock
};

// The measurement's notes, from its first sleep to the word on them. The list holds the
// measurement's own intervals, SAMPLE_COUNT of them; any after those are neither listed nor
// counted.
struct Notes {
    Phase phase = Phase::IDLE;
    Opening opening{};
    Nanoseconds sleptNs = 0;  // the timed sleep the next reading closes
    Nanoseconds sleepLateNs = 0;
    Interval intervals[SAMPLE_COUNT]{};
    int count = 0;
    bool reported = false;  // TellHowTheSleepsEnded has run
};

// Sleep and ReadTimeStampCounter take no context (Windows' signatures, platform.h): one instance.
Notes notes;

// The intervals summed, as the measurement sums its readings.
struct Totals {
    uint64_t cycles;  // wraps as the measurement's own total does
    Nanoseconds nominalNs;
    Nanoseconds longestNs;
    Nanoseconds longestRawNs;
    Nanoseconds worstLatenessNs;  // of one interval
};

Totals Sum(const Notes& taken) {
    Totals totals{};
    for (int i = 0; i < taken.count; ++i) {
        const Interval& interval = taken.intervals[i];
        totals.cycles += interval.cycles;
        totals.nominalNs += interval.nominalNs;
        totals.longestNs += interval.longestNs;
        totals.longestRawNs += interval.longestRawNs;
        Nanoseconds lateness = interval.longestNs - interval.nominalNs;
        if (lateness > totals.worstLatenessNs) totals.worstLatenessNs = lateness;
    }
    return totals;
}

// Milliseconds as a person reads them, for printf's "%.*f": whole ones where there are many,
// else a few decimals. Formatted only in a line that is written: a quiet run that formatted
// them anyway would map in printf's floating-point code, a quarter of a megabyte resident.
double InMilliseconds(Nanoseconds ns) {
    return static_cast<double>(ns) / MILLISECOND;
}

int MillisecondDecimals(Nanoseconds ns) {
    double ms = InMilliseconds(ns);
    return ms >= 10 ? 0 : ms >= 0.1 ? 1 : 3;
}

// Cycles per microsecond are MHz.
double Megahertz(uint64_t cycles, Nanoseconds ns) {
    return static_cast<double>(cycles) * static_cast<double>(MICROSECOND) /
           static_cast<double>(ns);
}

// The least whole number at or above `value`, which is positive.
int64_t WholeAtOrAbove(double value) {
    auto whole = static_cast<int64_t>(value);
    return whole < value ? whole + 1 : whole;
}

void NoteInterval(Notes& taken, uint64_t closingCycles, Nanoseconds closingClockNs,
                  Nanoseconds closingRawNs) {
    if (taken.count == SAMPLE_COUNT) return;
    taken.intervals[taken.count++] = {closingCycles - taken.opening.cycles, taken.sleptNs,
                                      taken.sleepLateNs, closingClockNs - taken.opening.clockNs,
                                      closingRawNs - taken.opening.rawNs};
}

}  // namespace

void NoteSleepZero() {
    notes.phase = Phase::OPENING;
}

void NoteTimedSleep(Nanoseconds nominalNs, Nanoseconds lateNs) {
    bool open = notes.phase == Phase::OPEN || notes.phase == Phase::CLOSING;
    notes.phase = open ? Phase::CLOSING : Phase::IDLE;
    notes.sleptNs = nominalNs;
    notes.sleepLateNs = lateNs;
}

// The instruction with clock reads on its side outside the interval: CLOCK_MONOTONIC, Sleep's
// own, and outside that the hardware's (a stop between the two only lengthens its span, so the
// word errs high, never hides it), not compared where a filter refuses it (0). The unit test
// scripts all three.
uint64_t ReadTimeStampCounter() {
    if (notes.phase == Phase::OPENING) {
        Nanoseconds rawBefore = HardwareClockNs();
        Nanoseconds before = MonotonicNs();
        uint64_t cycles = ExecuteRdtsc();
        notes.opening = {cycles, before, rawBefore};
        notes.phase = Phase::OPEN;
        return cycles;
    }
    uint64_t cycles = ExecuteRdtsc();
    if (notes.phase == Phase::CLOSING) {
        Nanoseconds after = MonotonicNs();
        NoteInterval(notes, cycles, after, HardwareClockNs());
        notes.phase = Phase::IDLE;
    }
    return cycles;
}

int64_t MegahertzHighBound(uint64_t cycles, Nanoseconds nominalNs, Nanoseconds longestNs) {
    if (nominalNs <= 0 || longestNs <= 0) return 0;
    int32_t shown = RoundHalfToEven(Megahertz(cycles, nominalNs));  // as the report rounds it
    double lowest = Megahertz(cycles, longestNs);
    if (RoundHalfToEven(lowest) >= shown) return 0;
    return WholeAtOrAbove(shown - lowest);
}

FigureBounds BoundsBesideHardwareClock(uint64_t cycles, Nanoseconds nominalNs,
                                       Nanoseconds longestNs, Nanoseconds monotonicNs,
                                       Nanoseconds rawNs) {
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
    auto longestRaw = static_cast<Nanoseconds>(static_cast<double>(longestNs) * ratio);
    bounds.highMhz = MegahertzHighBound(cycles, nominalNs, longestRaw);
    // The shortest is the sleeps' length: no rate can stand above the one they give.
    int32_t shown = RoundHalfToEven(figure);
    if (RoundHalfToEven(byHardware) > shown) bounds.lowMhz = WholeAtOrAbove(byHardware - shown);
    return bounds;
}

std::string TellHowTheSleepsEnded() {
    if (notes.reported) return "";
    notes.reported = true;
    for (int i = 0; i < notes.count; ++i) {
        const Interval& interval = notes.intervals[i];
        Nanoseconds over = interval.longestNs - interval.nominalNs;
        VerboseNote("sleep %d of %lld ms: ended %.*f ms late; its interval, read from outside, "
                    "%.*f ms longer than the sleep", i + 1,
                    static_cast<long long>(interval.nominalNs / MILLISECOND),
                    MillisecondDecimals(interval.sleepLateNs), InMilliseconds(interval.sleepLateNs),
                    MillisecondDecimals(over), InMilliseconds(over));
    }
    Totals totals = Sum(notes);
    if (notes.count > 0 && totals.longestRawNs > 0) {
        double ppm = (static_cast<double>(totals.longestNs) /
                          static_cast<double>(totals.longestRawNs) - 1.0) * 1e6;
        VerboseNote("the sleeps' clock, CLOCK_MONOTONIC, ran %+.0f ppm against the hardware's, "
                    "CLOCK_MONOTONIC_RAW", ppm);
    }
    TellVerboseNotes();
    if (notes.count == 0) return "";
    int64_t latenessBound = MegahertzHighBound(totals.cycles, totals.nominalNs, totals.longestNs);
    FigureBounds bounds = BoundsBesideHardwareClock(totals.cycles, totals.nominalNs,
                                                    totals.longestNs, totals.longestNs,
                                                    totals.longestRawNs);
    Nanoseconds lateness = totals.longestNs - totals.nominalNs;
    if (bounds.highMhz == 0 && bounds.lowMhz == 0) {
        VerboseNote("the sleeps ended %.*f ms late in all: too little to move the figure by 1 MHz",
                    MillisecondDecimals(lateness), InMilliseconds(lateness));
        return "";
    }
    std::string why;
    if (latenessBound != 0) {
        why = totals.worstLatenessNs >= STOPPED_LATENESS ? "the process was stopped or starved"
                                                  : "the processor was busy elsewhere";
    }
    if (bounds.clockCounted) {
        double fastPercent = (static_cast<double>(totals.longestNs) /
                                  static_cast<double>(totals.longestRawNs) - 1.0) * 100.0;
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
    char late[32];
    snprintf(late, sizeof late, "%.*f", MillisecondDecimals(lateness), InMilliseconds(lateness));
    SayOnStandardError(std::string("the sleeps ended ") + late + " ms late in all (" + why +
                       "); the rate may read up to " + may);
    // The box's note, for whoever reads no standard error: the same reason and bound.
    std::string note = why + " while measuring: this may read up to " + may + ".";
    note[0] = static_cast<char>(toupper(static_cast<unsigned char>(note[0])));
    return note;
}
