// The box's own process. GTK, its buses and the display can hang, abort or end the process they
// run in; they run in a child of the program's, so that the program, which holds the report,
// always ends with it shown, printed, or the reason it was lost.
#pragma once

#include <string>

// The box's process's words to the program, each a line of its own on a pipe: SHOWN, the box is
// on screen; DISMISSED, someone dismissed it; NONE, there is no box, with the reason where there
// is one to say (none for no display), which the program says when it prints: the box's process
// writes no reason of its own, which a program killed before printing, or failing to print,
// would leave standing untrue.
enum class BoxWord { SHOWN, DISMISSED, NONE };

// Starts the process that will show the box: it loads the dialog module and readies GTK and the
// display while the program measures, then waits for the report. Called at the start, before
// any thread exists and before the priority is raised; the child runs ordinary whatever the
// program was started with, in a process group of its own. From here on the program holds
// SIGCHLD back but while it waits for the box, and, killed by SIGINT, SIGTERM, SIGHUP or
// SIGQUIT, ends the box's process and all it started before it ends by that signal. What the
// box's process leaves behind (a child that left its group) is handed to the program, which
// ends it too; the box's process ends itself, and all it started, when its pipe to the program
// hangs up. False, with the reason in `whyNot` ("there is no box: ..."), where it cannot be
// started.
bool StartBoxProcess(std::string* whyNot);

// Hands the box's process the caption, the text and the note under it (empty for none), and
// waits for its word that the box is up, within a bound, then for its word that the box was
// dismissed, without one. True only on that last word. Either way the process is then ended
// with all it started; where not dismissed, false is returned, with why the line is to be
// printed in `whyNot` (empty where there is nothing to say), for the program to say with it.
bool ShowInBoxProcess(const std::string& caption, const std::string& text,
                      const std::string& note, std::string* whyNot);
