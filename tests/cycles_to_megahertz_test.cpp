/*
 * Checks the cycles-to-MHz conversion on exact values, on halves on both sides of zero, on totals
 * one cycle from a half, and on totals beyond the int32 range.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "report/cpu_clock.h"

namespace {

// SAMPLE_COUNT × SAMPLE_INTERVAL_MS × MHZ_SCALE = 5 × 500 × 1000 cycles make one MHz.
constexpr int64_t CYCLES_PER_MHZ = 2'500'000;  // five intervals of 500 ms

struct Case {
    int64_t total;
    int32_t megahertz;
    const char* what;
};

// Each total is a rate times 2,500,000 plus a remainder; for example, 3,749,999 gives 1.4999996,
// just under the half, so 1.
const Case CASES[] = {
    {0, 0, "nothing counted"},
    {7'500'000'000, 3000, "1.5e9 cycles per interval"},
    {6'490'250'000, 2596, "2596.1 MHz rounds down"},
    {1'250'000, 0, "0.5 goes to the even 0"},
    {3'750'000, 2, "1.5 goes to the even 2"},
    {6'250'000, 2, "2.5 goes to the even 2"},
    {8'750'000, 4, "3.5 goes to the even 4"},
    {3'000 * CYCLES_PER_MHZ + 1'250'000, 3000, "3000.5 goes to the even 3000"},
    {3'001 * CYCLES_PER_MHZ + 1'250'000, 3002, "3001.5 goes to the even 3002"},
    {3'749'999, 1, "just under 1.5"},
    {6'250'001, 3, "just over 2.5"},
    {3'000 * CYCLES_PER_MHZ - 1, 3000, "one cycle short of 3000"},
    {-2'500'000, -1, "a negative total"},
    {-1'250'000, 0, "-0.5 goes to the even 0"},
    {-3'750'000, -2, "-1.5 goes to the even -2"},
    {-6'250'000, -2, "-2.5 goes to the even -2"},
    {INT64_MAX, INT32_MAX, "beyond int32 saturates"},
    {INT64_MIN, INT32_MIN, "beyond int32 saturates, negative"},
};

TEST(CyclesToMegahertz, RoundsHalfToEven) {
    for (const Case& c : CASES) {
        EXPECT_EQ(CyclesToMegahertz(c.total), c.megahertz) << c.what << ": total " << c.total;
    }
}

TEST(CyclesToMegahertz, ExactMultiplesGiveTheirFactor) {
    const int32_t factors[] = {1,     2,       3,       999,     1000,      2596,
                               65535, 1 << 24, 1 << 30, -1,      -1000,     INT32_MAX,
                               INT32_MIN};
    for (int32_t k : factors) {
        // int64{k} widens before the multiply, so INT32_MAX × 2,500,000 (about 5.4e15) does not
        // overflow; the product stays below 2^53, so the double division is exact.
        EXPECT_EQ(CyclesToMegahertz(int64_t{k} * CYCLES_PER_MHZ), k) << "k = " << k;
    }
}

}  // namespace
