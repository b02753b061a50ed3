// Connecting to a D-Bus message bus within a bound.
#pragma once

#include <gio/gio.h>

// A private connection to the message bus at `address`, so that it can be closed again (the
// shared one would stay open), registered with the bus (its Hello answered). GIO's own
// connecting has no time limit for the socket and the authentication, and its Hello waits 25 s
// whatever the caller cancels; a wedged bus accepts the socket and never answers. The bound
// here, `limitMs`, covers all of it. Null where there is no connection in time.
GDBusConnection* ConnectToBusWithin(const gchar* address, guint limitMs);

