// RealtimeKit's client, over GIO's D-Bus, which GTK brings along.
#include "platform/linux/realtime_kit.h"
#include "platform/linux/scheduling.h"

#include <errno.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr const char* REALTIME_KIT_NAME = "org.freedesktop.RealtimeKit1";
constexpr const char* REALTIME_KIT_PATH = "/org/freedesktop/RealtimeKit1";
constexpr const char* REALTIME_KIT_INTERFACE = "org.freedesktop.RealtimeKit1";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
// A working daemon answers within milliseconds; this only bounds one that hangs.
constexpr int CALL_TIMEOUT_MS = 500;
// A blocking pause long enough to be sure the thread really leaves the processor.
constexpr long RUN_LIMIT_PAUSE_NS = 100'000;

// A private connection, so that it can be closed again: the shared one would stay open.
GDBusConnection* ConnectToSystemBus() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (address == nullptr) return nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
    g_free(address);
    return bus;
}

// Calls one of the daemon's methods; the reply, or null where there was none.
GVariant* Call(GDBusConnection* bus, const char* interface, const char* method,
               GVariant* arguments, const GVariantType* replyType) {
    return g_dbus_connection_call_sync(bus, REALTIME_KIT_NAME, REALTIME_KIT_PATH, interface,
                                       method, arguments, replyType, G_DBUS_CALL_FLAGS_NONE,
                                       CALL_TIMEOUT_MS, nullptr, nullptr);
}

bool CallWithoutReply(GDBusConnection* bus, const char* method, GVariant* arguments) {
    GVariant* reply = Call(bus, REALTIME_KIT_INTERFACE, method, arguments, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

// One of the daemon's integer properties; false where it gave none.
bool ReadProperty(GDBusConnection* bus, const char* name, int64_t& value) {
    GVariant* reply = Call(bus, PROPERTIES_INTERFACE, "Get",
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

// SIGXCPU at the soft limit, half way to the hard one: the thread has run that long without
// blocking. Blocking for a moment starts the count again, and the soft limit, which the kernel
// has just moved a second on, is put back for the next time. Only system calls, as a signal
// handler may make.
void PauseForRunLimit(int) {
    int savedErrno = errno;
    timespec pause{0, RUN_LIMIT_PAUSE_NS};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max / 2;
        setrlimit(RLIMIT_RTTIME, &limit);
    }
    errno = savedErrno;
}

// The daemon refuses a thread that could run real-time for ever: it must first carry an
// RLIMIT_RTTIME of no more than the daemon's maximum, at which the kernel kills the process.
// The measurement never runs long without sleeping, but starting the dialog can run for tens
// of milliseconds (the more on a slow machine), so the soft limit, half the hard one, warns
// in time to pause.
bool LimitRealtimeRun(int64_t rtTimeUSecMax) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
    limit.rlim_max = RealtimeKitRtTime(limit.rlim_max, rtTimeUSecMax);
    limit.rlim_cur = limit.rlim_max / 2;
    struct sigaction pause {};
    pause.sa_handler = PauseForRunLimit;
    pause.sa_flags = SA_RESTART;
    sigemptyset(&pause.sa_mask);
    return sigaction(SIGXCPU, &pause, nullptr) == 0 && setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

bool MakeRealtime(GDBusConnection* bus, guint64 thread, int wanted) {
    int64_t maxPriority = 0;
    int64_t rtTimeUSecMax = 0;
    if (!ReadProperty(bus, "MaxRealtimePriority", maxPriority) ||
        !ReadProperty(bus, "RTTimeUSecMax", rtTimeUSecMax)) {
        return false;
    }
    int level = RealtimeKitLevel(wanted, maxPriority);
    return level > 0 && LimitRealtimeRun(rtTimeUSecMax) &&
           CallWithoutReply(bus, "MakeThreadRealtime",
                            g_variant_new("(tu)", thread, static_cast<guint32>(level)));
}

void MakeHighPriority(GDBusConnection* bus, guint64 thread, int64_t minNice) {
    CallWithoutReply(bus, "MakeThreadHighPriority",
                     g_variant_new("(ti)", thread, static_cast<gint32>(minNice)));
}

}  // namespace

bool RaiseThroughRealtimeKit(int level) {
    GDBusConnection* bus = ConnectToSystemBus();
    if (bus == nullptr) return false;
    auto thread = static_cast<guint64>(gettid());
    // The first answer tells whether a daemon is there at all: nothing more is asked if not.
    int64_t minNice = 0;
    bool answered = ReadProperty(bus, "MinNiceLevel", minNice);
    bool realtime = answered && MakeRealtime(bus, thread, level);
    if (answered && !realtime) MakeHighPriority(bus, thread, minNice);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return realtime;
}
