// --verbose: a few plain lines on standard error saying how this run measured, for a figure
// that looks wrong. Notes taken before the measurement is over are kept and told after it: a
// line written while measuring would lengthen the interval measured. The box's process keeps
// its own until the program has measured, too.
#pragma once

void BeVerbose();

// One line, "cpureport: " and the text (printf's format): kept until TellVerboseNotes, and
// written at once after it. Nothing where --verbose was not given.
void VerboseNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the lines kept, in order; from now on each is written as it comes.
void TellVerboseNotes();
