#include "platform/linux/accessibility_bus.h"

#include <gio/gio.h>

namespace {

// A bus daemon that works answers the connection and its Hello within milliseconds, even with
// every core busy; past this it is taken for wedged.
constexpr int HELLO_TIMEOUT_MS = 2000;
// The bus may have to start the accessibility bus's launcher first. This is what the bridge
// itself would wait for the answer: D-Bus's default.
constexpr int ADDRESS_TIMEOUT_MS = 25000;

struct Probe {
    bool connected = false;
    bool finished = false;
    bool timedOut = false;
    GDBusConnection* bus = nullptr;
    gchar* address = nullptr;
};

// Static: where the bus never answers, GIO may still complete the connection later, after
// PrepareAccessibilityBus has returned; its callback is then never dispatched, and must not
// find freed memory either.
Probe probe;

void ReceiveAddress(GObject* bus, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply != nullptr) {
        g_variant_get(reply, "(s)", &probe.address);
        g_variant_unref(reply);
    } else {
        probe.timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        g_error_free(error);
    }
    probe.finished = true;
}

void AskForAddress(GObject*, GAsyncResult* result, gpointer) {
    probe.bus = g_dbus_connection_new_for_address_finish(result, nullptr);
    if (probe.bus == nullptr) {
        probe.finished = true;  // refused outright: the bridge will be refused as quickly
        return;
    }
    probe.connected = true;
    g_dbus_connection_call(probe.bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                           "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                           ADDRESS_TIMEOUT_MS, nullptr, ReceiveAddress, nullptr);
}

gboolean GiveUpUnlessConnected(gpointer) {
    if (!probe.connected) {
        probe.timedOut = true;
        probe.finished = true;
    }
    return G_SOURCE_REMOVE;
}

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

}  // namespace

void PrepareAccessibilityBus() {
    if (g_getenv("NO_AT_BRIDGE") != nullptr || g_getenv("AT_SPI_BUS_ADDRESS") != nullptr) return;
    gchar* session = SessionBusAddress();
    if (session == nullptr) return;

    // Asynchronous, on a context of its own, so that a bus that never answers costs no more
    // than the bound: GIO's own wait for the Hello cannot be cut short.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(session, flags, nullptr, nullptr, AskForAddress, nullptr);
    GSource* bound = g_timeout_source_new(HELLO_TIMEOUT_MS);
    g_source_set_callback(bound, GiveUpUnlessConnected, nullptr, nullptr);
    g_source_attach(bound, context);
    while (!probe.finished) g_main_context_iteration(context, TRUE);
    g_source_destroy(bound);
    g_source_unref(bound);
    if (probe.bus != nullptr) {
        g_dbus_connection_close_sync(probe.bus, nullptr, nullptr);
        g_object_unref(probe.bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_free(session);

    if (probe.address != nullptr) {
        g_setenv("AT_SPI_BUS_ADDRESS", probe.address, TRUE);
    } else if (probe.timedOut) {
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
    }
}
