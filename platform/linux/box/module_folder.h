// Where this program looks for its dialog module: the one folder its build put the module in,
// relative to the program's own folder. Each link of the program takes one definition (see
// CMakeLists.txt), so that no run ever tries another place.
#pragma once

// Appended to the program's own folder: "" beside the program (the build tree), or a relative
// path starting with "/" (where the package installs the module).
extern const char DIALOG_MODULE_FOLDER_FROM_PROGRAM[];
