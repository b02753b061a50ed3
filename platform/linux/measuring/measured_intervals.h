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
#pragma once

#include <stdint.h>

// Sleep's notes, which tell the counter reading after them which side of an interval it is.
// A Sleep(0) comes before a reading that opens an interval; a timed sleep of `nominalNs`, which
// ended `lateNs` after its deadline by Sleep's own last clock read, before one that closes it.
void NoteSleepZero();
void NoteTimedSleep(int64_t nominalNs, int64_t lateNs);

// ReadTimeStampCounter (platform.h) is defined beside these: each reading with a clock read
// on its side that lies outside the interval (CLOCK_MONOTONIC, by which Sleep keeps its length).
// The instruction itself is the shared one, platform/x86/instructions.cpp, which the Linux
// build compiles under this name.
uint64_t ExecuteRdtsc();
// The clock read beside it: CLOCK_MONOTONIC in nanoseconds, Sleep's own (sleep.cpp). The unit
// tests link a scripted clock and counter in place of these two.
int64_t MonotonicNs();

// How many MHz a rate taken from `cycles` counted over intervals of `nominalNs` in all, shown
// rounded half to even, may stand above the counter's true rate, where those intervals lasted
// at most `longestNs` in all (the clock reads around them): the least whole number N with
// shown - N <= true rate. 0 where the figure shown is the true rate's, rounded, however long
// within that they lasted; then no lateness can have moved it by a whole MHz.
int64_t MegahertzHighBound(uint64_t cycles, int64_t nominalNs, int64_t longestNs);

// Tells what the measurement's intervals were, on standard error: where the lateness could
// have moved the figure by 1 MHz or more, one line saying how high it may read; with
// --verbose, each sleep's lateness first. Once: a second call says nothing more. Called after
// the measurement, by the thread that measured.
void TellHowTheSleepsEnded();
