#include "platform/linux/text/verbose.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace {

bool verbose = false;
bool writtenAtOnce = false;  // the measurement is over: lines go out as they come
std::string heldLines;

}  // namespace

void BeVerbose() {
    verbose = true;
}

void VerboseNote(const char* format, ...) {
    if (!verbose) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string line = std::string("cpureport: ") + text + "\n";
    if (writtenAtOnce) {
        fputs(line.c_str(), stderr);
    } else {
        heldLines += line;
    }
}

void TellVerboseNotes() {
    writtenAtOnce = true;
    if (heldLines.empty()) return;
    fputs(heldLines.c_str(), stderr);
    heldLines.clear();
}
