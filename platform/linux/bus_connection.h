// Connecting to a D-Bus message bus within a bound.
#pragma once

#include <gio/gio.h>

// A private connection to the message bus at `address`, so that it can be closed again (the
// shared one would stay open). GIO's own connecting (the socket, the authentication, the bus's
// Hello) has no time limit, and a wedged bus accepts the socket and never answers; this gives
// up after `limitMs`. Null where there is no connection; `timedOut`, where given, says whether
// the bound was what ended it rather than a refusal.
GDBusConnection* ConnectToBusWithin(const gchar* address, guint limitMs, bool* timedOut);
