// A shared object's GNU build ID, read from its file with plain reads, before anything of it is
// mapped or run: the program compares it with the one its build compiled in.
#pragma once

#include <stddef.h>

#include <string>

// The build ID (NT_GNU_BUILD_ID) among the notes of one PT_NOTE segment, as lowercase hex;
// empty where there is none. Each note is padded to ALIGNMENT (4, or 8 where the segment says
// so). Trusts nothing in NOTES: a size running past the end ends the search.
std::string FindBuildId(const unsigned char* notes, size_t size, size_t alignment);

// The build ID of the 64-bit little-endian ELF object open on DESCRIPTOR, as FindBuildId gives
// it; empty, with WHY saying what was wrong, where the file is no such object or has no build
// ID. Reads at most a bounded amount, whatever the file claims.
std::string ReadBuildId(int descriptor, std::string* why);
