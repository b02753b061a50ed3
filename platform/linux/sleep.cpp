#include "platform/platform.h"

#include <errno.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

namespace {

constexpr long NANOSECONDS_PER_SECOND = 1'000'000'000;
constexpr long NANOSECONDS_PER_MILLISECOND = 1'000'000;

timespec AddMilliseconds(timespec time, DWORD milliseconds) {
    time.tv_sec += milliseconds / 1000;
    time.tv_nsec += static_cast<long>(milliseconds % 1000) * NANOSECONDS_PER_MILLISECOND;
    if (time.tv_nsec >= NANOSECONDS_PER_SECOND) {
        time.tv_sec += 1;
        time.tv_nsec -= NANOSECONDS_PER_SECOND;
    }
    return time;
}

}  // namespace

// Sleep(0) gives up the rest of the time slice. Any other length returns once that much time
// has passed on the monotonic clock, never earlier, and as soon after as the machine allows:
// callers time intervals by it.
void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    timespec deadline = AddMilliseconds(start, milliseconds);
    // The default 50 us of timer slack would be added to every interval.
    prctl(PR_SET_TIMERSLACK, 1UL);
    // An absolute deadline is not lengthened by being interrupted and resumed.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
