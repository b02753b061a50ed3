// The Linux program's choice between a box and a line, made by its command line.
#pragma once

#include <string>

// From now on MessageBoxW opens no display: it prints its text as one line on standard output,
// as it does when no display can be reached.
void PrintInsteadOfBox();

// Starts the process that shows the box where a display is named, so that the box follows the
// measurement at once; where none is, or that process cannot be started, MessageBoxW prints its
// line as above. Called at the start, before any thread exists and before the measurement
// raises its priority, neither of which the box's process may inherit.
void PrepareBox();

// Shows `text` in a box captioned `caption` (all UTF-8), `note` under it where not empty, or
// prints the text as one line where the box is not to be or could not be shown, and then says
// why, once, true to whether the line was written. Returns what MessageBoxW does, the
// program's status (exit_status.h): dismissed, printed, or lost where it could be neither.
int ShowReport(const std::string& caption, const std::string& text, const std::string& note);
