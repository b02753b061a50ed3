#include "platform/linux/measuring/bus_address.h"

#include <string.h>

namespace {

constexpr char ENTRY_SEPARATOR = ';';
constexpr char PAIR_SEPARATOR = ',';
constexpr const char UNIX_TRANSPORT[] = "unix:";
// Where DBUS_SYSTEM_BUS_ADDRESS names no other.
constexpr const char DEFAULT_SYSTEM_BUS_ADDRESS[] = "unix:path=/run/dbus/system_bus_socket";
// The keys of a unix: entry that only say where its socket is, or whose it is. Characters, not
// pointers: read-only as they are, with nothing to relocate.
constexpr char UNIX_KEYS[][sizeof "abstract"] = {"path", "abstract", "guid"};

constexpr const char NOT_UNIX[] = "only unix: addresses are used";
constexpr const char UNKNOWN_KEY[] = "only path=, abstract= and guid= are understood";
constexpr const char RELATIVE_PATH[] = "only an absolute path= is used";

// Whether a pair's key (the text before its '=', all of it where there is none) is one of
// UNIX_KEYS. Keys are never escaped, and a ',' in a value always is: the text splits as sd-bus
// splits it.
bool KnownUnixKey(const std::string& pair) {
    std::string key = pair.substr(0, pair.find('='));
    for (const char* known : UNIX_KEYS) {
        if (key == known) return true;
    }
    return false;
}

// Why an entry is refused; null where it is kept.
const char* RefuseEntry(const std::string& entry) {
    if (entry.compare(0, strlen(UNIX_TRANSPORT), UNIX_TRANSPORT) != 0) return NOT_UNIX;
    for (size_t start = strlen(UNIX_TRANSPORT); start < entry.size();) {
        size_t end = entry.find(PAIR_SEPARATOR, start);
        if (end == std::string::npos) end = entry.size();
        std::string pair = entry.substr(start, end - start);
        if (!KnownUnixKey(pair)) return UNKNOWN_KEY;
        // sd-bus would take a relative one from the folder the program was started in.
        if (pair.compare(0, 5, "path=") == 0 && pair.compare(5, 1, "/") != 0) {
            return RELATIVE_PATH;
        }
        start = end + 1;
    }
    return nullptr;
}

}  // namespace

std::string SystemBusAddress(const char* named) {
    return named != nullptr && *named != '\0' ? named : DEFAULT_SYSTEM_BUS_ADDRESS;
}

UnixBusAddresses SelectUnixBusAddresses(const std::string& addresses) {
    UnixBusAddresses selected;
    size_t start = 0;
    while (start < addresses.size()) {
        size_t end = addresses.find(ENTRY_SEPARATOR, start);
        if (end == std::string::npos) end = addresses.size();
        std::string entry = addresses.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        if (const char* reason = RefuseEntry(entry)) {
            selected.skipped.push_back({entry, reason});
            continue;
        }
        if (!selected.usable.empty()) selected.usable += ENTRY_SEPARATOR;
        selected.usable += entry;
    }
    return selected;
}
