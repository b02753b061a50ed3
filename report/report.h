// The processor report: the one line of text that the program exists to show.
#pragma once

#include "platform/platform.h"

// UTF-16 code units in the report text buffer. The longest report ("%hs at %lu MHz": twelve
// vendor characters, " at ", ten digits, " MHz") needs 31 with its terminator.
constexpr int REPORT_TEXT_CAPACITY = 128;

// Raises the process and thread priority for good, reads the processor's vendor string,
// measures the clock rate, and fills `buffer` (REPORT_TEXT_CAPACITY units) from `format`,
// which receives the vendor string ("%hs") and then the rate in MHz ("%lu").
void FormatCpuInfo(WCHAR* buffer, const WCHAR* format);
