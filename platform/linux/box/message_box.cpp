#include "platform/linux/box/message_box.h"

#include <stdio.h>

#include <string>

#include "platform/linux/box/box_process.h"
#include "platform/linux/box/display.h"
#include "platform/linux/exit_status.h"
#include "platform/linux/text/standard_output.h"
#include "platform/linux/text/verbose.h"

namespace {

bool printInsteadOfBox = false;
// Why the line is printed rather than shown, from the start (no box's process) or from the box's
// process; said once the line is written, or could not be.
std::string whyPrinted;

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

void PrintInsteadOfBox() {
    printInsteadOfBox = true;
    VerboseNote("box: none, --print asks for the line");
}

void PrepareBox() {
    if (!DisplayAtHand() || !StartBoxProcess(&whyPrinted)) printInsteadOfBox = true;
    // Noted only now: the box's process, started above, must not inherit the note to tell it too.
    VerboseNote("box: %s; display %s",
                printInsteadOfBox ? "none, the line is printed" : "its process started",
                NamedDisplay().c_str());
}

int ShowReport(const std::string& caption, const std::string& text, const std::string& note) {
    if (printInsteadOfBox) return PrintLine(text, whyPrinted);
    std::string why;
    if (ShowInBoxProcess(caption, text, note, &why)) return STATUS_DISMISSED;
    return PrintLine(text, why);
}
