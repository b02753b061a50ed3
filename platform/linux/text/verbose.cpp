#include "platform/linux/text/verbose.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace {

bool verbose = false;
bool telling = false;  // the measurement is over: lines go out as they come
std::string kept;

}  // namespace

void BeVerbose() {
    verbose = true;
}

bool Verbose() {
    return verbose;
}

void VerboseNote(const char* format, ...) {
    if (!verbose) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string line = std::string("cpureport: ") + text + "\n";
    if (telling) {
        fputs(line.c_str(), stderr);
    } else {
        kept += line;
    }
}

void TellVerboseNotes() {
    telling = true;
    if (kept.empty()) return;
    fputs(kept.c_str(), stderr);
    kept.clear();
}
