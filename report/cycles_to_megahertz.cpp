#include "report/cpu_clock.h"

// Rounds half to even without the C library, which the Windows program does not link.
// Converting to int32 first truncates toward zero; the remainder is exact in a double.
static int32_t RoundHalfToEven(double value) {
    if (value >= INT32_MAX) return INT32_MAX;
    if (value <= INT32_MIN) return INT32_MIN;
    int32_t whole = static_cast<int32_t>(value);
    double fraction = value - whole;
    bool odd = (whole & 1) != 0;
    if (fraction > 0.5 || (fraction == 0.5 && odd)) return whole + 1;
    if (fraction < -0.5 || (fraction == -0.5 && odd)) return whole - 1;
    return whole;
}

int32_t CyclesToMegahertz(int64_t total) {
    // Mean cycles per interval, then per millisecond-thousandth: MHz = cycles / 2,500,000.
    double megahertz = static_cast<double>(total) / SAMPLE_COUNT / MHZ_SCALE / SAMPLE_INTERVAL_MS;
    return RoundHalfToEven(megahertz);
}
