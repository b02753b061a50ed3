// The box's own process. GTK, its buses and the display can hang, abort or end the process they
// run in; they run in a child of the program's, so that the program, which holds the report,
// always ends with it shown, printed, or the reason it was lost.
#pragma once

#include <string>

// The box's process's words to the program, each a line of its own on a pipe: SHOWN, the box is
// on screen; DISMISSED, someone dismissed it; NONE, there is no box, and what there was to say
// about it is said on standard error already (or nothing was: no display).
enum class BoxWord { SHOWN, DISMISSED, NONE };

// Starts the process that will show the box: it loads the dialog module and readies GTK and the
// display while the program measures, then waits for the report. Called at the start, before
// any thread exists and before the priority is raised; the child runs ordinary whatever the
// program was started with, in a process group of its own. From here on the program holds
// SIGCHLD back but while it waits for the box. False, said on standard error, where it cannot
// be started.
bool StartBoxProcess();

// Hands the box's process the caption and the text, and waits for its word that the box is up,
// within a bound, then for its word that the box was dismissed, without one. True only on that
// last word. Either way the process is then ended with all it started; where not dismissed,
// false is returned, with the reason on standard error where the box's process gave none.
bool ShowInBoxProcess(const std::string& caption, const std::string& text);
