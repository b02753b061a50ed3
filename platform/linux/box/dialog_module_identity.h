// The dialog module this program was built with, as its GNU build ID: the build reads it off
// the linked module and compiles it in (module_identity.cmake). Stripping keeps the note.
#pragma once

// Lowercase hex, as ReadBuildId gives it.
extern const char DIALOG_MODULE_BUILD_ID[];
