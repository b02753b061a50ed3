#pragma once

// Settles, before GTK starts, which accessibility bus GTK's accessibility bridge uses, within a
// bound. The bridge's own search (the session bus's answer, then the bus it names, Hello
// included) waits without one: on a bus that accepts connections but never answers, the box
// would never appear. The accessibility bus the bridge would find, or the one a user names in
// AT_SPI_BUS_ADDRESS, is reached here first, Hello and all; the bridge is pointed at it
// (AT_SPI_BUS_ADDRESS), and where none is reached in time it is turned off (NO_AT_BRIDGE), as
// it would be with no accessibility bus. A user's NO_AT_BRIDGE=1 stands. No session bus is
// started where none runs (GLib's autolaunch: on X11, named or by default): that entry is left
// out of the process's environment, for the bridge and for anything else in the process.
// Called before any thread exists: it sets the environment, and asks the buses from a child
// process of its own, so that GIO's threads start there rather than here. Only a program that
// has a display to show its box on loads this, so without one no bus is asked.
void SettleAccessibilityBus();
