// What MessageBoxW shows the report by, which main() hands it: the report calls MessageBoxW
// with nothing else.
#pragma once

#include "platform/linux/box/box_process.h"

// From now on MessageBoxW shows its text by `box`'s process, or prints it where `box` is empty.
void SetReportBox(const BoxProcess& box);
