#include "platform/platform.h"
#include "platform/linux/message_box.h"

#include <string>

#include "platform/linux/box_process.h"
#include "platform/linux/display.h"
#include "platform/linux/measured_intervals.h"
#include "platform/linux/report_line.h"
#include "platform/linux/utf8.h"
#include "platform/linux/verbose.h"

namespace {

bool printInsteadOfBox = false;

int PrintLine(const std::string& text) {
    std::string line = text + "\n";
    return WriteReportLine(line.data(), line.size());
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

// The box of this program has no owner and only an OK button, so `owner` and `style` ask for
// nothing more. Without a display the text goes to standard output as one line instead, as it
// does when the command line asked for the line, and wherever the box's process did not show
// the box and then say it was dismissed.
int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style) {
    (void)owner;
    (void)style;
    TellHowTheSleepsEnded();  // the measurement is over: nothing said now can lengthen it
    std::string text8 = Utf16ToUtf8(text);
    if (printInsteadOfBox) return PrintLine(text8);
    if (ShowInBoxProcess(Utf16ToUtf8(caption), text8)) return IDOK;
    return PrintLine(text8);
}
