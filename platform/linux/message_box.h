// The Linux program's choice between a box and a line, made by its command line.
#pragma once

// From now on MessageBoxW opens no display: it prints its text as one line on standard output,
// as it does when no display can be reached.
void PrintInsteadOfBox();

// Loads what shows the box where a display is named, so that the box follows the measurement at
// once; where none is, or the box cannot be loaded, MessageBoxW prints its line as above.
// Called at the start, before any thread exists: the module settles what the box's libraries
// will read from the environment.
void PrepareBox();
