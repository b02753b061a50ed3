// What the program prints on standard output: the report's line, the help or the version text.
#pragma once

#include <string>

// Writes `text` to standard output and flushes it. Where that fails, one line on standard error
// says `failure` and why. Returns the program's status (exit_status.h): printed, or lost.
int PrintOnStandardOutput(const char* text, const char* failure);

// Writes `line`, "cpureport: " before it and a newline after, on standard error, whole. Not
// through fprintf: on an unbuffered stream glibc formats into an 8 KiB buffer on the stack,
// which a small stack limit (prlimit --stack) has no room for, and the crash would cost the
// report's line, which always comes after. A failure to write it is not said: there is
// nowhere left to say it.
void SayOnStandardError(const std::string& line);
