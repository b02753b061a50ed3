#include "platform/linux/dialog/accessibility_bus.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/linux/dialog/bus_connection.h"

namespace {

// A bus daemon that works answers the connection, its Hello and a call far sooner, even with
// every core busy; past this, for the whole search, the buses are taken for wedged.
// With what the child is given beyond it, the search ends within 1.5 s of the start, well
// inside the measurement's 2.5 s: GTK has the rest to start before the report comes, even on
// a loaded machine.
constexpr int SEARCH_LIMIT_MS = 1000;
// What the child process is given beyond that to start and to answer, on a loaded machine.
constexpr int CHILD_GRACE_MS = 500;
constexpr size_t ADDRESS_MAX_BYTES = 4096;
// The transport by which GLib starts a session bus (dbus-launch, on X11) where none runs.
constexpr char AUTOLAUNCH[] = "autolaunch:";
// An address by which GLib connects nowhere, and starts nothing: its transport is none GLib has.
constexpr char NO_SESSION_BUS[] = "disabled:";

// Read as the bridge reads them: it is off only where NO_AT_BRIDGE reads as the number 1, and
// an address set but empty is no address.
bool BridgeTurnedOff() {
    const char* value = getenv("NO_AT_BRIDGE");
    return value != nullptr && atoi(value) == 1;
}

const char* NamedAccessibilityBus() {
    const char* value = getenv("AT_SPI_BUS_ADDRESS");
    return value != nullptr && *value != '\0' ? value : nullptr;
}

gint64 RemainingMs(gint64 deadlineUs) {
    gint64 left = (deadlineUs - g_get_monotonic_time()) / 1000;
    return left > 0 ? left : 0;
}

// The session bus the bridge would ask: the one named, or the user's usual socket. Null where
// there is neither.
gchar* SessionBusAddress() {
    const char* named = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named != nullptr && *named != '\0') {
        return strcmp(named, NO_SESSION_BUS) == 0 ? nullptr : g_strdup(named);
    }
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

// Whether the bus at `address` takes a connection and answers its Hello in time.
bool Answers(const gchar* address, gint64 deadlineUs) {
    GDBusConnection* bus =
        ConnectToBusWithin(address, static_cast<guint>(RemainingMs(deadlineUs)));
    if (bus == nullptr) return false;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return true;
}

// The accessibility bus's address, as the session bus's launcher gives it, in time; else null.
gchar* AskSessionBus(gint64 deadlineUs) {
    gchar* sessionAddress = SessionBusAddress();
    if (sessionAddress == nullptr) return nullptr;
    GDBusConnection* session =
        ConnectToBusWithin(sessionAddress, static_cast<guint>(RemainingMs(deadlineUs)));
    g_free(sessionAddress);
    if (session == nullptr) return nullptr;
    gchar* address = nullptr;
    gint64 leftMs = RemainingMs(deadlineUs);
    GVariant* reply =
        leftMs == 0 ? nullptr
                    : g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus",
                                                  "org.a11y.Bus", "GetAddress", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<gint>(leftMs), nullptr, nullptr);
    if (reply != nullptr) {
        g_variant_get(reply, "(s)", &address);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(session, nullptr, nullptr);
    g_object_unref(session);
    return address;
}

// The accessibility bus the bridge may use, reached within the bound; null where none was.
gchar* FindAccessibilityBus() {
    gint64 deadlineUs = g_get_monotonic_time() + SEARCH_LIMIT_MS * 1000;
    const char* named = NamedAccessibilityBus();
    gchar* address = named != nullptr ? g_strdup(named) : AskSessionBus(deadlineUs);
    if (address != nullptr && (*address == '\0' || !Answers(address, deadlineUs))) {
        g_clear_pointer(&address, g_free);
    }
    return address;
}

// The child's answer on `pipeFd`, once it has ended: the address, or nothing. Empty too where
// the child gave none in time; it is ended then.
std::string_view ReadAnswer(int pipeFd, pid_t child, char (&buffer)[ADDRESS_MAX_BYTES]) {
    gint64 deadlineUs = g_get_monotonic_time() + (SEARCH_LIMIT_MS + CHILD_GRACE_MS) * 1000;
    size_t length = 0;
    bool complete = false;
    while (!complete && length < sizeof buffer) {
        pollfd ready{pipeFd, POLLIN, 0};
        int waited = poll(&ready, 1, static_cast<int>(RemainingMs(deadlineUs)));
        if (waited == 0) break;  // the child is late: taken for stuck
        if (waited < 0) {
            if (errno == EINTR) continue;
            break;
        }
        ssize_t got = read(pipeFd, buffer + length, sizeof buffer - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            complete = got == 0;
            break;
        }
        length += static_cast<size_t>(got);
    }
    kill(child, SIGKILL);  // gone already, unless it was late
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return complete ? std::string_view(buffer, length) : std::string_view();
}

// The named session bus's entries but those that would start one (autolaunch:): a session bus
// the box's process started would outlive it, for a box that lives seconds, and so would the
// accessibility bus and registry it starts for the bridge. Where no entry is left, or none is
// named and the user's usual socket is not there, an address that connects nowhere: GLib would
// otherwise start a bus (on X11) for any code in the process that asks for one.
void NeverStartSessionBus() {
    const char* named = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named == nullptr || *named == '\0') {
        gchar* usual = SessionBusAddress();
        if (usual == nullptr) setenv("DBUS_SESSION_BUS_ADDRESS", NO_SESSION_BUS, 1);
        g_free(usual);
        return;
    }
    if (strstr(named, AUTOLAUNCH) == nullptr) return;
    std::string kept;
    std::string_view rest = named;
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (entry.empty() || entry.compare(0, strlen(AUTOLAUNCH), AUTOLAUNCH) == 0) continue;
        kept += (kept.empty() ? "" : ";") + std::string(entry);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", kept.empty() ? NO_SESSION_BUS : kept.c_str(), 1);
}

}  // namespace

void SettleAccessibilityBus() {
    NeverStartSessionBus();
    if (BridgeTurnedOff()) return;
    int answer[2];
    std::string_view address;
    char buffer[ADDRESS_MAX_BYTES];
    if (pipe2(answer, O_CLOEXEC) == 0) {
        // Asked from a child process, so that GIO's threads start there rather than here.
        pid_t child = fork();
        if (child == 0) {
            // It holds what its parent holds, the pipe to the program among them: it must not
            // outlive it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(answer[0]);
            gchar* found = FindAccessibilityBus();
            if (found != nullptr) {
                // Whole or not at all: a pipe takes an address shorter than the buffer at once.
                ssize_t written = write(answer[1], found, strlen(found));
                (void)written;
            }
            _exit(0);
        }
        close(answer[1]);
        if (child > 0) address = ReadAnswer(answer[0], child, buffer);
        close(answer[0]);
    }
    if (address.empty()) {
        setenv("NO_AT_BRIDGE", "1", 1);
    } else {
        std::string value(address);
        setenv("AT_SPI_BUS_ADDRESS", value.c_str(), 1);
    }
}
