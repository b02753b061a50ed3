// The program's side of the dialog module: finding it, checking it and calling it.
#pragma once

#include <string>

// Why the line is printed, where there is no box: "there is no box: " and `why`, printable.
std::string NoBox(const std::string& why);

// Opens the dialog module, and with it GTK, from where this program's build or installation put
// it: never from the current folder or a path in the environment, and readies it: GTK and the
// display. Returns whether it is there, loads, is this version's and has opened the display;
// where not, `whyNot` says what is missing (NoBox's words).
bool LoadDialogModule(std::string* whyNot);

// Shows the box through the module, and answers as ShowGtkBox does; false, having shown
// nothing, where no module was loaded.
bool ShowLoadedBox(const char* caption, const char* text, const char* note, void (*shown)());
