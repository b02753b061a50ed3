/*
 * Reads the kernel's clocks as single nanosecond counts and splits such a count back into the
 * seconds and nanoseconds a timespec holds.
 */
#include "platform/linux/clock/clock.h"

namespace {

Nanoseconds Read(clockid_t clock) {
    timespec now{};
    // A failed read gives 0, never a partial time.
    if (clock_gettime(clock, &now) != 0) return 0;
    return Nanoseconds{now.tv_sec} * SECOND + now.tv_nsec;
}

}  // namespace

Nanoseconds MonotonicNs() {
    return Read(CLOCK_MONOTONIC);
}

Nanoseconds HardwareClockNs() {
    return Read(CLOCK_MONOTONIC_RAW);
}

timespec AsTimespec(Nanoseconds value) {
    // For example, 1'500'000'000 becomes {1, 500'000'000}.
    return {static_cast<time_t>(value / SECOND), static_cast<long>(value % SECOND)};
}
