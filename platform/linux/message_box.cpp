#include "platform/platform.h"
#include "platform/linux/message_box.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/linux/dialog_loader.h"
#include "platform/linux/display.h"
#include "platform/linux/utf8.h"

namespace {

// What Windows' box returns when it could not show anything.
constexpr int BOX_NOT_SHOWN = 0;
// Neither shown nor printed: distinct from IDOK and from BOX_NOT_SHOWN.
constexpr int REPORT_LOST = -1;

bool printInsteadOfBox = false;

int PrintLine(const std::string& text) {
    signal(SIGPIPE, SIG_IGN);  // a closed pipe should fail the write, not end the process unheard
    std::string line = text + "\n";
    if (fwrite(line.data(), 1, line.size(), stdout) == line.size() && fflush(stdout) == 0) {
        return BOX_NOT_SHOWN;
    }
    fprintf(stderr, "cpureport: could not write the report to standard output: %s\n",
            strerror(errno));
    return REPORT_LOST;
}

}  // namespace

void PrintInsteadOfBox() {
    printInsteadOfBox = true;
}

void PrepareBox() {
    if (!DisplayAtHand() || !LoadDialogModule()) printInsteadOfBox = true;
}

// The box of this program has no owner and only an OK button, so `owner` and `style` ask for
// nothing more. Without a display, or when the display is lost under the box, the text goes to
// standard output as one line instead, as it does when the command line asked for the line.
int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style) {
    (void)owner;
    (void)style;
    std::string text8 = Utf16ToUtf8(text);
    if (printInsteadOfBox) return PrintLine(text8);
    if (ShowLoadedDialog(Utf16ToUtf8(caption).c_str(), text8.c_str())) return IDOK;
    return PrintLine(text8);
}
