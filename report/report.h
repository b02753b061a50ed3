// The processor report: the one line of text that the program exists to show.
#pragma once

#include "platform/platform.h"

// UTF-16 code units in the report text buffer. The entry checks at compile time that its format's
// longest report fits (LongestReportUnits).
constexpr int REPORT_TEXT_CAPACITY = 128;

// What the format's two conversions can add to the report: "%hs" the vendor identification of
// CPUID leaf 0 (EBX, EDX, ECX: four bytes each), "%lu" the rate as an unsigned 32-bit integer,
// at most ten digits (4294967295).
constexpr int CPU_VENDOR_LENGTH = 12;
constexpr int RATE_DIGITS_MAX = 10;
// A format with any other conversion has no known bound, and so fits no buffer.
constexpr int UNBOUNDED_REPORT_UNITS = 1 << 30;

// The UTF-16 code units of the longest report that `format` gives, its terminator included.
constexpr int LongestReportUnits(const WCHAR* format) {
    int units = 1;
    for (const WCHAR* at = format; *at != 0; ++at) {
        if (*at != '%') {
            ++units;
        } else if (at[1] == 'h' && at[2] == 's') {
            units += CPU_VENDOR_LENGTH;
            at += 2;
        } else if (at[1] == 'l' && at[2] == 'u') {
            units += RATE_DIGITS_MAX;
            at += 2;
        } else {
            return UNBOUNDED_REPORT_UNITS;
        }
    }
    return units;
}

// Raises the process and thread priority for good, reads the processor's vendor string,
// measures the clock rate, and fills `buffer` (REPORT_TEXT_CAPACITY units) from `format`,
// which receives the vendor string ("%hs") and then the rate in MHz ("%lu").
void FormatCpuInfo(WCHAR* buffer, const WCHAR* format);
