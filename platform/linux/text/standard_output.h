// What the program prints on standard output: the report's line, the help or the version text.
#pragma once

// Writes `text` to standard output and flushes it. Where that fails, one line on standard error
// says `failure` and why. Returns the program's status (exit_status.h): printed, or lost.
int PrintOnStandardOutput(const char* text, const char* failure);
