// Opening a file to load code from, only where nobody but root and the program's owner could
// have put it or changed it.
#pragma once

#include <sys/types.h>

#include <string>

// Opens NAME in FOLDER for reading, checked: FOLDER a folder and NAME a regular file, neither
// reached through a symbolic link at its last step, each owned by root or by OWNER and writable
// by neither its group nor others. Never blocks, whatever is found there (a FIFO, a device).
// Returns the descriptor (close-on-exec), or -1 with WHY saying what was found instead.
int OpenCheckedFile(const std::string& folder, const char* name, uid_t owner, std::string* why);
