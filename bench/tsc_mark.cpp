// Prints one reading of the time-stamp counter and CLOCK_MONOTONIC_RAW taken as nearly together
// as possible: "cycles nanoseconds". Two such marks around a run give the counter's true rate
// over that run, the reference the benchmark holds the program's figure against.
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <x86intrin.h>

int main() {
    constexpr int TRIES = 50;  // keep the tightest bracket: fewest cycles between the counter reads
    uint64_t bestGap = UINT64_MAX, bestCycles = 0;
    int64_t bestNanoseconds = 0;
    for (int i = 0; i < TRIES; ++i) {
        timespec now;
        uint64_t before = __rdtsc();
        clock_gettime(CLOCK_MONOTONIC_RAW, &now);
        uint64_t after = __rdtsc();
        if (after - before < bestGap) {
            bestGap = after - before;
            bestCycles = before + (after - before) / 2;
            bestNanoseconds = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
        }
    }
    printf("%llu %lld\n", static_cast<unsigned long long>(bestCycles),
           static_cast<long long>(bestNanoseconds));
}
