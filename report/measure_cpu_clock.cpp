#include "platform/platform.h"
#include "report/cpu_clock.h"

int32_t MeasureCpuClock() {
    // Each opening reading is subtracted and each closing one added; the total wraps modulo
    // 2^64 on the way and only its final value, the sum of the intervals, means anything.
    uint64_t total = 0;
    for (int sample = 0; sample < SAMPLE_COUNT; ++sample) {
        Sleep(0);  // start the interval on a fresh time slice
        total -= ReadTimeStampCounter();
        Sleep(SAMPLE_INTERVAL_MS);
        total += ReadTimeStampCounter();
    }
    return CyclesToMegahertz(static_cast<int64_t>(total));
}
