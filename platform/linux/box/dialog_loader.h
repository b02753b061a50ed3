// The program's side of the dialog module: finding it, checking it and loading it.
#pragma once

#include <string>

#include "platform/linux/dialog/dialog_module.h"

// Why the line is printed, where there is no box: "there is no box: " and `why`, printable.
std::string NoBox(const std::string& why);

// The dialog module, loaded, and its box, prepared: `show` shows `box` (as ShowGtkBox does).
// Empty (null) where there is none.
struct LoadedDialog {
    ShowBoxFunction show = nullptr;
    PreparedBox* box = nullptr;
};

// Opens the dialog module, and with it GTK, from where this program's build or installation put
// it: never from the current folder or a path in the environment, and readies it: GTK and the
// display. Empty where it is not there, does not load, is not this version's or has not opened
// the display, with `whyNot` saying what is missing (NoBox's words).
LoadedDialog LoadDialogModule(std::string* whyNot);
