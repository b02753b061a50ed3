// What the measurement's intervals really lasted, as the Linux layer sees them from around each
// counter reading, and what it tells of them once the measurement is over, never inside it: a
// line written while measuring would lengthen the interval measured.
//
// The measurement takes each interval, from one counter reading to the next across a timed
// sleep, to have lasted exactly the sleep's length. Sleep keeps to that length by the clock,
// but an interval can still run longer: a sleep that wakes late (the process stopped, or the
// processor busy with other work), or the thread preempted between a reading and the sleep
// beside it, where Sleep cannot see it. So a reading that opens an interval is preceded by a
// clock read, and one that closes it followed by one: the two clock reads lie outside the
// interval and add nothing to it, and their distance is at least the interval's true length.
// Beside each, outside it, the hardware's clock is read too: by its span the clock the sleeps
// keep their length by is checked where NTP slews it.
#pragma once

#include <stdint.h>

#include <string>

// Sleep's notes, which tell the counter reading after them which side of an interval it is.
// A Sleep(0) comes before a reading that opens an interval; a timed sleep of `nominalNs`, which
// ended `lateNs` after its deadline by Sleep's own last clock read, before one that closes it.
void NoteSleepZero();
void NoteTimedSleep(int64_t nominalNs, int64_t lateNs);

// ReadTimeStampCounter (platform.h) is defined beside these: the instruction (ExecuteRdtsc),
// with a clock read on its side that lies outside the interval (CLOCK_MONOTONIC, by which Sleep
// keeps its length).
// The clocks read beside it (clock.h): CLOCK_MONOTONIC, Sleep's own; and the hardware's, read
// outside that read (a stop between the two can only lengthen its span, so make the word err
// high, never hide it), not compared where a filter refuses it. The unit tests link a scripted
// clock and counter in place of these three.

// How many MHz a rate taken from `cycles` counted over intervals of `nominalNs` in all, shown
// rounded half to even, may stand above the counter's true rate, where those intervals lasted
// at most `longestNs` in all (the clock reads around them): the least whole number N with
// shown - N <= true rate. 0 where the figure shown is the true rate's, rounded, however long
// within that they lasted; then no lateness can have moved it by a whole MHz.
int64_t MegahertzHighBound(uint64_t cycles, int64_t nominalNs, int64_t longestNs);

// How many whole MHz the figure may stand above (highMhz) and below (lowMhz) the counter's
// true rate, from the intervals' lateness as MegahertzHighBound takes it, and from the rate of
// CLOCK_MONOTONIC, by which the sleeps keep their length and which NTP slews (chrony by up to
// 8.3 %), against the hardware's own, CLOCK_MONOTONIC_RAW: `monotonicNs` and `rawNs` are the
// same spans as each clock measured them. The clocks count (clockCounted) only where their
// rates differ enough to move the figure by 1 MHz or more; their everyday difference, NTP's
// correction of the hardware clock's own error, moves it by less, and then the bounds are
// the lateness's alone: highMhz is MegahertzHighBound's, lowMhz 0.
struct FigureBounds {
    int64_t highMhz;
    int64_t lowMhz;
    bool clockCounted;
};
FigureBounds BoundsBesideHardwareClock(uint64_t cycles, int64_t nominalNs, int64_t longestNs,
                                       int64_t monotonicNs, int64_t rawNs);

// Tells what the measurement's intervals were, on standard error: where the lateness or the
// clocks' difference could have moved the figure by 1 MHz or more, one line saying how high,
// or how low, it may read; with --verbose, each sleep's lateness first, and the clocks' rates.
// Returns the same word for the box, which shows it under the line, for whoever reads no
// standard error (a program started from a menu); empty where standard error had none. Once:
// a second call says and returns nothing more. Called after the measurement, by the thread
// that measured.
std::string TellHowTheSleepsEnded();
