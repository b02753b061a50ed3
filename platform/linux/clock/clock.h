// The clocks the Linux program times by, and the one unit it counts time in: nanoseconds, as the
// kernel's clocks give them.
#pragma once

#include <stdint.h>
#include <time.h>

using Nanoseconds = int64_t;

constexpr Nanoseconds MICROSECOND = 1'000;
constexpr Nanoseconds MILLISECOND = 1'000 * MICROSECOND;
constexpr Nanoseconds SECOND = 1'000 * MILLISECOND;

// CLOCK_MONOTONIC: what the sleeps keep their length by, and what every bound is timed on.
Nanoseconds MonotonicNs();

// CLOCK_MONOTONIC_RAW, the hardware's, which NTP neither slews nor steps; 0 where a filter
// refuses it.
Nanoseconds HardwareClockNs();

// A span, or a time on a clock, as the kernel's calls take it.
timespec AsTimespec(Nanoseconds value);
