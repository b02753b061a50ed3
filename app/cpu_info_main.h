// The program's entry: measures, shows the report, and ends with the box's result.
#pragma once

#include "platform/platform.h"

extern "C" [[noreturn]] void WINAPI CpuInfoMain();
