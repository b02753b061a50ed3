// Whether a display is named for the box to open on, and which.
#pragma once

#include <string>

// True where GDK would try to open a display: an X display or a Wayland compositor named in the
// environment, or the compositor's usual socket in the runtime folder. Nothing is connected to.
bool DisplayAtHand();

// The display GDK was asked to open, as the environment names it, for a line on standard error:
// each variable GDK reads that is set, with its value made printable and cut short (the
// environment is anyone's to fill), or the compositor's usual socket where none is.
std::string NamedDisplay();
