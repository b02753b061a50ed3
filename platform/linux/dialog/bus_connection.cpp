#include "platform/linux/dialog/bus_connection.h"

namespace {

// One step of connecting, run on the caller's own main loop until GIO answers either way,
// so that nothing is left pending on memory that is gone.
struct Step {
    GAsyncResult* result = nullptr;
};

void OnStepDone(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<Step*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

void RunStep(GMainContext* context, Step& step) {
    while (step.result == nullptr) g_main_context_iteration(context, TRUE);
}

gboolean GiveUp(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

// Registers with the bus: its Hello, until the bound cancels it. GIO's own Hello would wait
// 25 s, cancelled or not.
bool SayHello(GDBusConnection* bus, GMainContext* context, GCancellable* cancellable) {
    GDBusMessage* hello = g_dbus_message_new_method_call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello");
    Step step;
    g_dbus_connection_send_message_with_reply(bus, hello, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                              G_MAXINT, nullptr, cancellable,
                                              OnStepDone, &step);
    g_object_unref(hello);
    RunStep(context, step);
    GDBusMessage* reply =
        g_dbus_connection_send_message_with_reply_finish(bus, step.result, nullptr);
    g_object_unref(step.result);
    if (reply == nullptr) return false;
    bool registered = g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN;
    g_object_unref(reply);
    return registered;
}

}  // namespace

GDBusConnection* ConnectToBusWithin(const gchar* address, guint limitMs) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    GSource* bound = g_timeout_source_new(limitMs);
    g_source_set_callback(bound, GiveUp, cancellable, nullptr);
    g_source_attach(bound, context);

    // Authenticated only: a message bus connection would send GIO's own Hello.
    Step connecting;
    g_dbus_connection_new_for_address(address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT,
                                      nullptr, cancellable, OnStepDone, &connecting);
    RunStep(context, connecting);
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(connecting.result, nullptr);
    g_object_unref(connecting.result);
    if (bus != nullptr && !SayHello(bus, context, cancellable)) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_clear_object(&bus);
    }

    g_source_destroy(bound);
    g_source_unref(bound);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return bus;
}
