// The box's own process. GTK, its buses and the display can hang, abort or end the process they
// run in; they run in a child of the program's, so that the program, which holds the report,
// always ends with it shown, printed, or the reason it was lost.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

#include "platform/linux/box/descendants.h"

// The program's hold on the box's process, from the start to the report. Empty (`pid` -1) where
// there is none: the line is printed then, with `whyNone` where there is a reason to say. The
// process leads a process group of its own, so that ending the group ends what it started too.
struct BoxProcess {
    pid_t pid = -1;
    std::string whyNone;  // "there is no box: ...", or empty (no display, --print)
    int toBox = -1;       // the program's end of the pipe carrying the caption and the text
    int fromBox = -1;     // the program's end of the pipe carrying the box's words (non-blocking)
    sigset_t waitMask{};  // the program's signal mask with SIGCHLD let in, for the words' wait
    SparedChildren spared;  // the children the program had before it: not the box's to end
};

// Starts the box's process, which readies the dialog module, GTK and the display while the
// program measures, then waits for the report. Called before any thread exists and before the
// priority is raised. From here on, killed by SIGINT, SIGTERM, SIGHUP or SIGQUIT, the program
// ends that process and all it started, then ends by that signal; the process ends itself and
// all it started once the program is gone. Empty, with `whyNone`, where it cannot be started.
BoxProcess StartBoxProcess();

// Hands `box`'s process the caption, the text and the note under it (empty for none), and
// waits for its word that the box is up, within a bound, then for its word that the box was
// dismissed, without one. True only on that last word. Either way the process is then ended
// with all it started; where not dismissed, false is returned, with why the line is to be
// printed in `whyNot` (empty where there is nothing to say), for the program to say with it.
bool ShowInBoxProcess(const BoxProcess& box, const std::string& caption, const std::string& text,
                      const std::string& note, std::string* whyNot);
