#include "platform/linux/program/message_box_w.h"

#include "platform/platform.h"

#include "platform/linux/box/message_box.h"
#include "platform/linux/measuring/measured_intervals.h"
#include "platform/linux/text/utf8.h"

namespace {

// The box's process main() started: the report calls MessageBoxW with no context to hand it.
BoxProcess reportBox;

}  // namespace

void SetReportBox(const BoxProcess& box) {
    reportBox = box;
}

// The box of this program has no owner and only an OK button, so `owner` and `style` ask for
// nothing more. Without a display the text goes to standard output as one line instead, as it
// does when the command line asked for the line, and wherever the box's process did not show
// the box and then say it was dismissed. Where standard error says the figure may read high,
// the box says so too, under the line.
int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style) {
    (void)owner;
    (void)style;
    // The measurement is over: nothing said now can lengthen it.
    std::string note = TellHowTheSleepsEnded();
    return ShowReport(reportBox, Utf16ToUtf8(caption), Utf16ToUtf8(text), note);
}
