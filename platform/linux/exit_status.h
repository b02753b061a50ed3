// The statuses the Linux program ends with, as its --help and its manual page give them. What
// MessageBoxW returns is the status: CpuInfoMain passes it to ExitProcess.
#pragma once

#include "platform/platform.h"

// The line was printed (the report, or the help or version text): the 0 Windows' box returns
// where it could show nothing.
constexpr int STATUS_PRINTED = 0;
// The box was dismissed: its OK.
constexpr int STATUS_DISMISSED = IDOK;
// A command line the program does not understand, as in GNU programs.
constexpr int STATUS_BAD_ARGUMENT = 2;
// What was to be printed could be neither shown nor printed.
constexpr int STATUS_OUTPUT_LOST = 255;
