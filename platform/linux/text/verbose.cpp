#include "platform/linux/text/verbose.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace {

struct VerboseLines {
    bool wanted = false;         // --verbose was given
    bool writtenAtOnce = false;  // the measurement is over: lines go out as they come
    std::string held;
};
// File scope: every concern notes here, and none has a context to hand it on.
VerboseLines lines;

}  // namespace

void BeVerbose() {
    lines.wanted = true;
}

void VerboseNote(const char* format, ...) {
    if (!lines.wanted) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string line = std::string("cpureport: ") + text + "\n";
    if (lines.writtenAtOnce) {
        fputs(line.c_str(), stderr);
    } else {
        lines.held += line;
    }
}

void TellVerboseNotes() {
    lines.writtenAtOnce = true;
    if (lines.held.empty()) return;
    fputs(lines.held.c_str(), stderr);
    lines.held.clear();
}
