// The Linux program's choice between a box and a line, made by its command line.
#pragma once

#include <string>

#include "platform/linux/box/box_process.h"

// The box's process, started where a display is named and the command line does not ask for
// the line (`print`), so that the box follows the measurement at once; empty, the line to be
// printed, where not, or where it cannot be started. Called at the start, before any thread
// exists and before the measurement raises its priority, neither of which it may inherit.
BoxProcess PrepareBox(bool print);

// Shows `text` in a box captioned `caption` (all UTF-8) by `box`'s process, `note` under it
// where not empty, or prints the text as one line where there is no box's process or it did not
// show the box, and then says why, once, true to whether the line was written. Returns what
// MessageBoxW does, the program's status (exit_status.h): dismissed, printed, or lost where it
// could be neither.
int ShowReport(const BoxProcess& box, const std::string& caption, const std::string& text,
               const std::string& note);
