// Rounding half to even without the C library, which the Windows program does not link and
// the Linux program need not load libm for.
#pragma once

#include <stdint.h>

// Converting to int32 first truncates toward zero; the remainder is exact in a double. A value
// beyond the int32 range saturates.
inline int32_t RoundHalfToEven(double value) {
    if (value >= INT32_MAX) return INT32_MAX;
    if (value <= INT32_MIN) return INT32_MIN;
    int32_t whole = static_cast<int32_t>(value);
    double fraction = value - whole;
    bool odd = (whole & 1) != 0;
    if (fraction > 0.5 || (fraction == 0.5 && odd)) return whole + 1;
    if (fraction < -0.5 || (fraction == -0.5 && odd)) return whole - 1;
    return whole;
}
