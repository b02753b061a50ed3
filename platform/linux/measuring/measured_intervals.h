// What the measurement's intervals really lasted, told once it is over: a line written while
// measuring would lengthen the interval. Each is taken to last its sleep's length, yet a sleep
// can wake late, or the thread be preempted beside a reading where Sleep cannot see it: so clock
// reads bracket each interval from outside, their distance at least its true length, and the
// hardware's clock read beside them checks the sleeps' clock where NTP slews it.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/linux/clock/clock.h"

// Sleep's notes, which tell the counter reading after them (ReadTimeStampCounter, defined
// beside these) which side of an interval it is. A Sleep(0) comes before a reading that opens an
// interval; a timed sleep of `nominalNs`, which ended `lateNs` after its deadline by Sleep's own
// last clock read, before one that closes it.
void NoteSleepZero();
void NoteTimedSleep(Nanoseconds nominalNs, Nanoseconds lateNs);

// How many MHz a rate taken from `cycles` counted over intervals of `nominalNs` in all, shown
// rounded half to even, may stand above the counter's true rate, where those intervals lasted
// at most `longestNs` in all (the clock reads around them): the least whole number N with
// shown - N <= true rate. 0 where the figure shown is the true rate's, rounded, however long
// within that they lasted; then no lateness can have moved it by a whole MHz.
int64_t MegahertzHighBound(uint64_t cycles, Nanoseconds nominalNs, Nanoseconds longestNs);

// How many whole MHz the figure may stand above (highMhz) and below (lowMhz) the true rate, from
// the lateness (as MegahertzHighBound) and from the sleeps' clock, which NTP slews (chrony by up
// to 8.3 %), against the hardware's: `monotonicNs` and `rawNs`, the same spans by each. The
// clocks count (clockCounted) only where they move the figure by 1 MHz or more; NTP's everyday
// correction moves it less, and the bounds are then the lateness's alone (lowMhz 0).
struct FigureBounds {
    int64_t highMhz;
    int64_t lowMhz;
    bool clockCounted;
};
FigureBounds BoundsBesideHardwareClock(uint64_t cycles, Nanoseconds nominalNs,
                                       Nanoseconds longestNs, Nanoseconds monotonicNs,
                                       Nanoseconds rawNs);

// After the measurement, by the thread that measured: on standard error, one line saying how
// high or low the figure may read where lateness or the clocks moved it by 1 MHz or more (with
// --verbose, each sleep's lateness and the clocks' rates first). Returns that word for the box,
// for whoever reads no standard error; empty where none. Once: a second call does nothing.
std::string TellHowTheSleepsEnded();
