#include "platform/linux/bus_connection.h"

namespace {

struct Connecting {
    GDBusConnection* bus = nullptr;
    bool done = false;
};

void OnConnected(GObject*, GAsyncResult* result, gpointer data) {
    auto* connecting = static_cast<Connecting*>(data);
    connecting->bus = g_dbus_connection_new_for_address_finish(result, nullptr);
    connecting->done = true;
}

gboolean GiveUpConnecting(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

}  // namespace

// The connecting runs on a main loop of its own and is cancelled at the bound; the loop runs
// until GIO has answered either way, so nothing is left pending on memory that is gone.
GDBusConnection* ConnectToBusWithin(const gchar* address, guint limitMs, bool* timedOut) {
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    GSource* bound = g_timeout_source_new(limitMs);
    g_source_set_callback(bound, GiveUpConnecting, cancellable, nullptr);
    g_source_attach(bound, context);
    Connecting connecting;
    g_dbus_connection_new_for_address(address, flags, nullptr, cancellable, OnConnected,
                                      &connecting);
    while (!connecting.done) g_main_context_iteration(context, TRUE);
    if (timedOut != nullptr) {
        *timedOut = connecting.bus == nullptr && g_cancellable_is_cancelled(cancellable);
    }
    g_source_destroy(bound);
    g_source_unref(bound);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return connecting.bus;
}
