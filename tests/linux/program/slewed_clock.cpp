// Preloaded into the program by a test (LD_PRELOAD): stands in for a clock that NTP slews,
// without touching the machine's clock. CLOCK_MONOTONIC_RAW, the hardware's clock, runs at
// SLEWED_CLOCK_RAW_RATE times its rate from the process's first read of it; CLOCK_MONOTONIC,
// which the sleeps keep their length by, is left as it is. So the sleeps' clock runs fast
// (rate below 1) or slow (above 1) against the hardware's, as under chrony's slew.
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

namespace {

constexpr int64_t SECOND = 1'000'000'000;

using ClockGettime = int (*)(clockid_t, timespec*);

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* now) {
    static auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    static int64_t originNs = -1;
    int result = real(clock, now);
    const char* rate = getenv("SLEWED_CLOCK_RAW_RATE");
    if (result != 0 || clock != CLOCK_MONOTONIC_RAW || rate == nullptr) return result;
    int64_t ns = int64_t{now->tv_sec} * SECOND + now->tv_nsec;
    if (originNs < 0) originNs = ns;
    auto slewed = originNs + static_cast<int64_t>(static_cast<double>(ns - originNs) * atof(rate));
    now->tv_sec = static_cast<time_t>(slewed / SECOND);
    now->tv_nsec = static_cast<long>(slewed % SECOND);
    return result;
}
