/*
 * Writes the program's output to standard output, and each diagnostic line, prefixed, to standard
 * error as a single string.
 */
#include "platform/linux/text/standard_output.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/linux/exit_status.h"

int PrintOnStandardOutput(const char* text, const char* failure) {
    // A failed flush counts as lost too, since buffered text may never reach the output.
    if (fputs(text, stdout) >= 0 && fflush(stdout) == 0) return STATUS_PRINTED;
    SayOnStandardError(std::string(failure) + ": " + strerror(errno));
    return STATUS_OUTPUT_LOST;
}

void SayOnStandardError(const std::string& line) {
    std::string whole = "cpureport: " + line + "\n";
    fputs(whole.c_str(), stderr);
}
