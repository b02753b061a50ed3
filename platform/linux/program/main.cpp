#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "app/cpu_info_main.h"
#include "platform/linux/exit_status.h"
#include "platform/linux/box/message_box.h"
#include "platform/linux/program/command_line.h"
#include "platform/linux/program/message_box_w.h"
#include "platform/linux/text/printable.h"
#include "platform/linux/text/standard_output.h"
#include "platform/linux/text/verbose.h"

namespace {

const char HELP_TEXT[] =
    "Usage: cpureport [--print] [--verbose]\n"
    "  or:  cpureport --help | --version\n"
    "Show the processor's vendor and its measured clock rate in a box captioned\n"
    "\"CPU info\", for example \"GenuineIntel at 3000 MHz\".\n"
    "\n"
    "The rate is measured first, from the time-stamp counter over five sleeps of\n"
    "500 ms, so the box appears after 2.5 seconds. Without a display the line is\n"
    "printed on standard output instead.\n"
    "\n"
    "The rate is that of the processor's time-stamp counter: on processors of the\n"
    "last fifteen years, the base (nominal) clock, not the current or boost clock.\n"
    "On Windows a plain 500 ms Sleep would overstate it by up to 3 %, which the\n"
    "program avoids. Where the sleeps ended late enough to move the figure (the\n"
    "processor busy elsewhere, the process stopped), or NTP slewed the clock they\n"
    "were timed by that much, a line on standard error says how high, or low, it\n"
    "may read.\n"
    "\n"
    "      --print    print the line on standard output; open no display\n"
    "      --verbose  say on standard error how this run measured: the scheduling\n"
    "                 it got and from where, how late each sleep ended, and where\n"
    "                 the box came from; for a figure that looks wrong\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 when the line was printed; 1 once the box is dismissed;\n"
    "2 for a bad argument; 255 when the line could be neither shown nor printed.\n";

const char VERSION_TEXT[] =
    "cpureport " CPUREPORT_VERSION "\n"
    CPUREPORT_COPYRIGHT "\n"
    "This is free software under the MIT License; there is NO WARRANTY.\n";

// A standard descriptor the program was started without must stay unusable. Left free, its
// number goes to the next descriptor opened (GLib's eventfd, for one), and whatever is meant
// for standard output or standard error lands there. An O_PATH descriptor holds the number,
// and every write to it fails with EBADF, as it would on the closed one. It is opened on the
// root folder, which every process has, rather than on /dev/null, which minimal containers lack.
void HoldClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // open() takes the lowest free number, and every number below fd is in use by now.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/", O_PATH | O_DIRECTORY);
    }
}

int PrintText(const char* text) {
    return PrintOnStandardOutput(text, "could not write to standard output");
}

}  // namespace

// The program's own work starts at CpuInfoMain, as on Windows; main only makes the standard
// descriptors safe and answers the command line first, before any thread exists. --print
// changes only where the report goes: the backend's box prints it instead. Without it, what
// shows the box is loaded now, where a display is named, so that the box follows the
// measurement at once.
int main(int argc, char** argv) {
    // A reader gone should fail a write to it, to be said on standard error, not end the
    // process unheard. The box's process, started below, sets it back to its default.
    signal(SIGPIPE, SIG_IGN);
    // So should a file grown to its size limit (ulimit -f): the write fails with EFBIG, said
    // where it was the line's, and a failure to write standard error costs nothing but what was
    // to be said there. The box's process keeps this: it writes no file of its own.
    signal(SIGXFSZ, SIG_IGN);
    HoldClosedStandardDescriptors();
    CommandLine commandLine = ReadCommandLine(argc, argv);
    switch (commandLine.request) {
    case Request::HELP: return PrintText(HELP_TEXT);
    case Request::VERSION: return PrintText(VERSION_TEXT);
    case Request::REFUSED:
        // Shown printable: the argument is anyone's, and an escape in it would steer the
        // terminal.
        SayOnStandardError("unexpected argument '" + Printable(commandLine.unexpected) +
                           "'; see 'cpureport --help'");
        return STATUS_BAD_ARGUMENT;
    case Request::REPORT: break;
    }
    // Verbose before the box's process starts: it says where its box came from. That process
    // starts before any thread exists and before the measurement raises its priority.
    if (commandLine.verbose) BeVerbose();
    SetReportBox(PrepareBox(commandLine.print));
    CpuInfoMain();
}

// exit() flushes standard output before the process ends.
void ExitProcess(UINT exitCode) {
    exit(static_cast<int>(exitCode));
}
