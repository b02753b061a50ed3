#include "platform/linux/accessibility_bus.h"

#include <gio/gio.h>

#include "platform/linux/bus_connection.h"

namespace {

// A bus daemon that works answers the connection and its Hello within milliseconds, even with
// every core busy; past this it is taken for wedged.
constexpr int HELLO_TIMEOUT_MS = 2000;
// The bus may have to start the accessibility bus's launcher first. This is what the bridge
// itself would wait for the answer: D-Bus's default.
constexpr int ADDRESS_TIMEOUT_MS = 25000;

// The session bus the bridge would use: the one named, or the user's usual socket. Null where
// there is neither; the bridge's own way then stays.
gchar* SessionBusAddress() {
    const char* named = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named != nullptr && *named != '\0') return g_strdup(named);
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return nullptr;
    gchar* socket = g_build_filename(runtime, "bus", nullptr);
    gchar* address = nullptr;
    if (g_file_test(socket, G_FILE_TEST_EXISTS)) {
        gchar* escaped = g_dbus_address_escape_value(socket);
        address = g_strconcat("unix:path=", escaped, nullptr);
        g_free(escaped);
    }
    g_free(socket);
    return address;
}

// The accessibility bus's address, as the session bus's launcher gives it; null where it gives
// none. `timedOut` says whether a bus that does not answer in time was the reason.
gchar* AskForAddress(GDBusConnection* session, bool* timedOut) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, ADDRESS_TIMEOUT_MS, nullptr, &error);
    if (reply == nullptr) {
        *timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        g_error_free(error);
        return nullptr;
    }
    gchar* address = nullptr;
    g_variant_get(reply, "(s)", &address);
    g_variant_unref(reply);
    return address;
}

}  // namespace

void PrepareAccessibilityBus() {
    if (g_getenv("NO_AT_BRIDGE") != nullptr || g_getenv("AT_SPI_BUS_ADDRESS") != nullptr) return;
    gchar* sessionAddress = SessionBusAddress();
    if (sessionAddress == nullptr) return;
    bool timedOut = false;
    GDBusConnection* session = ConnectToBusWithin(sessionAddress, HELLO_TIMEOUT_MS, &timedOut);
    g_free(sessionAddress);
    gchar* address = nullptr;
    if (session != nullptr) {
        address = AskForAddress(session, &timedOut);
        g_dbus_connection_close_sync(session, nullptr, nullptr);
        g_object_unref(session);
    }

    // A session bus that refuses outright leaves the bridge to be refused as quickly.
    if (address != nullptr) {
        g_setenv("AT_SPI_BUS_ADDRESS", address, TRUE);
        g_free(address);
    } else if (timedOut) {
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
    }
}
