#pragma once

// Finds the accessibility bus for GTK's accessibility bridge before GTK starts it, within a
// bound. The bridge asks the session bus with calls that wait without one: on a session bus that
// accepts connections but never answers, the dialog would never appear. Where the session bus
// names the accessibility bus, the bridge is pointed at it (AT_SPI_BUS_ADDRESS) and screen
// readers can read the dialog as before; where the bus does not answer in time, the bridge is
// turned off (NO_AT_BRIDGE), as it would be with no accessibility bus. A user's own setting of
// either variable stands, and so does a session without a bus.
void PrepareAccessibilityBus();
