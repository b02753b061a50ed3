#include "report/cpu_clock.h"
#include "report/round_half_to_even.h"

int32_t CyclesToMegahertz(int64_t total) {
    // Mean cycles per interval, then per millisecond-thousandth: MHz = cycles / 2,500,000.
    double megahertz = static_cast<double>(total) / SAMPLE_COUNT / MHZ_SCALE / SAMPLE_INTERVAL_MS;
    return RoundHalfToEven(megahertz);
}
