#pragma once

// Settles, before GTK starts, the bus GTK's accessibility bridge uses, within a bound: the
// bridge's own search has none, and a bus that takes connections but never answers would keep
// the box from ever appearing. The bus is reached here first, and the bridge pointed at it
// (AT_SPI_BUS_ADDRESS) or, where none answers in time, turned off (NO_AT_BRIDGE); no session
// bus is autolaunched. Called before any thread exists: it sets the environment.
void SettleAccessibilityBus();
