// RealtimeKit's client, over GIO's D-Bus, which GTK brings along.
#include "platform/linux/realtime_kit.h"
#include "platform/linux/bus_connection.h"
#include "platform/linux/scheduling.h"

#include <gio/gio.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr const char* REALTIME_KIT_NAME = "org.freedesktop.RealtimeKit1";
constexpr const char* REALTIME_KIT_PATH = "/org/freedesktop/RealtimeKit1";
constexpr const char* REALTIME_KIT_INTERFACE = "org.freedesktop.RealtimeKit1";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
// A working bus and daemon answer within milliseconds; this bounds the whole exchange with one
// that hangs, from connecting (a wedged bus accepts and never answers) to the last reply.
constexpr gint64 EXCHANGE_LIMIT_US = 500'000;
constexpr gint64 MICROSECONDS_PER_MILLISECOND = 1'000;

// The bus and the time by which the exchange over it must be over.
struct Exchange {
    GDBusConnection* bus;
    gint64 deadlineUs;  // on GLib's monotonic clock
};

// What is left of the exchange's time, in whole milliseconds; 0 once it is over.
int RemainingMs(gint64 deadlineUs) {
    gint64 left = deadlineUs - g_get_monotonic_time();
    return left > 0 ? static_cast<int>((left + MICROSECONDS_PER_MILLISECOND - 1) /
                                       MICROSECONDS_PER_MILLISECOND)
                    : 0;
}

// The system bus, within what is left of the exchange's time.
GDBusConnection* ConnectToSystemBus(gint64 deadlineUs) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (address == nullptr) return nullptr;
    GDBusConnection* bus =
        ConnectToBusWithin(address, static_cast<guint>(RemainingMs(deadlineUs)), nullptr);
    g_free(address);
    return bus;
}

// Calls one of the daemon's methods; the reply, or null where there was none in time.
GVariant* Call(const Exchange& exchange, const char* interface, const char* method,
               GVariant* arguments, const GVariantType* replyType) {
    int timeoutMs = RemainingMs(exchange.deadlineUs);
    if (timeoutMs == 0) {
        g_variant_unref(g_variant_ref_sink(arguments));
        return nullptr;
    }
    return g_dbus_connection_call_sync(exchange.bus, REALTIME_KIT_NAME, REALTIME_KIT_PATH,
                                       interface, method, arguments, replyType,
                                       G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, nullptr);
}

bool CallWithoutReply(const Exchange& exchange, const char* method, GVariant* arguments) {
    GVariant* reply = Call(exchange, REALTIME_KIT_INTERFACE, method, arguments, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

// One of the daemon's integer properties; false where it gave none.
bool ReadProperty(const Exchange& exchange, const char* name, int64_t& value) {
    GVariant* reply = Call(exchange, PROPERTIES_INTERFACE, "Get",
                           g_variant_new("(ss)", REALTIME_KIT_INTERFACE, name),
                           G_VARIANT_TYPE("(v)"));
    if (reply == nullptr) return false;
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    bool known = true;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT64)) {
        value = g_variant_get_int64(inner);
    } else if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) {
        value = g_variant_get_int32(inner);
    } else {
        known = false;
    }
    g_variant_unref(inner);
    g_variant_unref(reply);
    return known;
}

// The daemon refuses a thread that could run real-time for ever: it must first carry an
// RLIMIT_RTTIME of no more than the daemon's maximum, at which the kernel kills the process.
// The measurement never runs long without sleeping, but starting the dialog can run for tens
// of milliseconds (the more on a slow machine), so the thread is warned in time to pause; a
// limit too short for any warning to come first is declined.
bool MakeRealtime(const Exchange& exchange, guint64 thread, int wanted) {
    int64_t maxPriority = 0;
    int64_t rtTimeUSecMax = 0;
    if (!ReadProperty(exchange, "MaxRealtimePriority", maxPriority) ||
        !ReadProperty(exchange, "RTTimeUSecMax", rtTimeUSecMax)) {
        return false;
    }
    int level = RealtimeKitLevel(wanted, maxPriority);
    return level > 0 && GuardRealtimeRun(RealtimeKitRtTime(HardRunLimit(), rtTimeUSecMax)) &&
           CallWithoutReply(exchange, "MakeThreadRealtime",
                            g_variant_new("(tu)", thread, static_cast<guint32>(level)));
}

// Only where the daemon's level is better than the thread's own: the daemon sets its level
// whatever the thread had, so a thread started at nice -20 would come out at its -15.
void MakeHighPriority(const Exchange& exchange, guint64 thread, int64_t minNice) {
    if (minNice >= CurrentThreadScheduling().nice) return;
    CallWithoutReply(exchange, "MakeThreadHighPriority",
                     g_variant_new("(ti)", thread, static_cast<gint32>(minNice)));
}

}  // namespace

bool RaiseThroughRealtimeKit(int level) {
    gint64 deadlineUs = g_get_monotonic_time() + EXCHANGE_LIMIT_US;
    GDBusConnection* bus = ConnectToSystemBus(deadlineUs);
    if (bus == nullptr) return false;
    Exchange exchange{bus, deadlineUs};
    auto thread = static_cast<guint64>(gettid());
    // The first answer tells whether a daemon is there at all: nothing more is asked if not.
    int64_t minNice = 0;
    bool answered = ReadProperty(exchange, "MinNiceLevel", minNice);
    bool realtime = answered && MakeRealtime(exchange, thread, level);
    if (answered && !realtime) MakeHighPriority(exchange, thread, minNice);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return realtime;
}
