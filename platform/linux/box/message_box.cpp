#include "platform/linux/box/message_box.h"

#include <string>

#include "platform/linux/box/box_process.h"
#include "platform/linux/box/display.h"
#include "platform/linux/exit_status.h"
#include "platform/linux/text/standard_output.h"
#include "platform/linux/text/verbose.h"

namespace {

bool printInsteadOfBox = false;

int PrintLine(const std::string& text) {
    std::string line = text + "\n";
    return PrintOnStandardOutput(line.c_str(), "could not write the report to standard output");
}

}  // namespace

void PrintInsteadOfBox() {
    printInsteadOfBox = true;
    VerboseNote("box: none, --print asks for the line");
}

void PrepareBox() {
    if (!DisplayAtHand() || !StartBoxProcess()) printInsteadOfBox = true;
    // Noted only now: the box's process, started above, must not inherit the note to tell it too.
    VerboseNote("box: %s; display %s",
                printInsteadOfBox ? "none, the line is printed" : "its process started",
                NamedDisplay().c_str());
}

int ShowReport(const std::string& caption, const std::string& text) {
    if (printInsteadOfBox) return PrintLine(text);
    if (ShowInBoxProcess(caption, text)) return STATUS_DISMISSED;
    return PrintLine(text);
}
