// Whether a display is named for the dialog to open.
#pragma once

// True where GDK would try to open a display: an X display or a Wayland compositor named in the
// environment, or the compositor's usual socket in the runtime folder. Nothing is connected to.
bool DisplayAtHand();
