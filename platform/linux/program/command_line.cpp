/*
 * Reads the options that come before any "--". It sets the print and verbose flags and decides the
 * request. It refuses the first argument it does not know, any operand after "--", and --help or
 * --version given together with another option.
 */
#include "platform/linux/program/command_line.h"

#include <string.h>

namespace {

bool Is(const char* argument, const char* option) {
    return strcmp(argument, option) == 0;
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
    // options ends at the index of the first "--", or at argc when there is none.
    int options = 1;
    while (options < argc && !Is(argv[options], "--")) ++options;
    CommandLine commandLine;
    // For argv {cpureport, --print, --, x}, options is 2, so "x" is refused before any option is
    // read.
    commandLine.unexpected = options + 1 < argc ? argv[options + 1] : nullptr;
    bool help = false, version = false;
    for (int i = 1; i < options && commandLine.unexpected == nullptr; ++i) {
        if (Is(argv[i], "--help")) {
            help = true;
        } else if (Is(argv[i], "--version")) {
            version = true;
        } else if (Is(argv[i], "--print")) {
            commandLine.print = true;
        } else if (Is(argv[i], "--verbose")) {
            commandLine.verbose = true;
        } else {
            commandLine.unexpected = argv[i];
        }
    }
    // --help and --version take nothing beside them but themselves again.
    int asked = int{help} + int{version} + int{commandLine.print} + int{commandLine.verbose};
    // Flags are bools, so "--help --help" gives asked 1 and passes. "--help --print" gives asked 2
    // and is refused as "--help".
    if (commandLine.unexpected == nullptr && (help || version) && asked > 1) {
        commandLine.unexpected = help ? "--help" : "--version";
    }
    if (commandLine.unexpected != nullptr) {
        commandLine.request = Request::REFUSED;
    } else if (help) {
        commandLine.request = Request::HELP;
    } else if (version) {
        commandLine.request = Request::VERSION;
    }
    return commandLine;
}
