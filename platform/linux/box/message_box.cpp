#include "platform/linux/box/message_box.h"

#include <stdio.h>

#include <string>

#include "platform/linux/box/box_process.h"
#include "platform/linux/box/display.h"
#include "platform/linux/exit_status.h"
#include "platform/linux/text/standard_output.h"
#include "platform/linux/text/verbose.h"

namespace {

// The line first: a reason is never written where the line it speaks of is then lost (a process
// killed, or a stack too small, between the two), and its words follow what happened.
int PrintLine(const std::string& text, const std::string& why) {
    std::string line = text + "\n";
    int status =
        PrintOnStandardOutput(line.c_str(), "could not write the report to standard output");
    if (why.empty()) return status;
    std::string said = std::string("cpureport: ") +
                       (status == STATUS_PRINTED ? "printing the line, as "
                                                 : "the line was to be printed, as ") +
                       why + "\n";
    fputs(said.c_str(), stderr);
    return status;
}

}  // namespace

BoxProcess PrepareBox(bool print) {
    if (print) {
        VerboseNote("box: none, --print asks for the line");
        return BoxProcess();
    }
    BoxProcess box = DisplayAtHand() ? StartBoxProcess() : BoxProcess();
    // Noted only now: the box's process, started above, must not inherit the note to tell it too.
    VerboseNote("box: %s; display %s",
                box.pid < 0 ? "none, the line is printed" : "its process started",
                NamedDisplay().c_str());
    return box;
}

int ShowReport(const BoxProcess& box, const std::string& caption, const std::string& text,
               const std::string& note) {
    if (box.pid < 0) return PrintLine(text, box.whyNone);
    std::string why;
    if (ShowInBoxProcess(box, caption, text, note, &why)) return STATUS_DISMISSED;
    return PrintLine(text, why);
}
