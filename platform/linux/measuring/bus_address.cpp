#include "platform/linux/measuring/bus_address.h"

#include <string.h>
#include <sys/un.h>

namespace {

constexpr char ENTRY_SEPARATOR = ';';
constexpr char PAIR_SEPARATOR = ',';
constexpr const char UNIX_TRANSPORT[] = "unix:";
constexpr size_t GUID_DIGITS = 32;
// A socket address holds the path and its NUL; an abstract name, a NUL before it and after.
constexpr size_t SOCKET_PATH_CAPACITY = sizeof(sockaddr_un{}.sun_path);

constexpr const char NOT_UNIX[] = "only unix: addresses are used";
constexpr const char MALFORMED[] = "it is not a well-formed address";
constexpr const char UNKNOWN_KEY[] = "only path=, abstract= and guid= are understood";
constexpr const char NOT_ONE_SOCKET[] = "it must name one path= or abstract=";
constexpr const char RELATIVE_PATH[] = "its path is not absolute";
constexpr const char TOO_LONG[] = "the socket's name is too long";
constexpr const char BAD_GUID[] = "its guid is not 32 hexadecimal digits";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes D-Bus lets a value hold as they are; every other byte is written %XX.
bool OptionallyEscaped(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && strchr("-_/.\\*", c) != nullptr);
}

// A value's bytes, its escapes undone; false where it is malformed or holds a NUL.
bool Unescape(const std::string& value, std::string& bytes) {
    bytes.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (OptionallyEscaped(value[i])) {
            bytes += value[i];
            continue;
        }
        if (value[i] != '%' || i + 2 >= value.size()) return false;
        int high = HexDigit(value[i + 1]);
        int low = HexDigit(value[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The keys a unix: entry may have, each at most once.
struct UnixKeys {
    bool seen[3] = {};
    std::string bytes[3];  // path, abstract, guid, as the names below
};
constexpr const char* UNIX_KEY_NAMES[] = {"path", "abstract", "guid"};
constexpr int PATH = 0, ABSTRACT = 1, GUID = 2;

// Why a unix: entry's keys and values (what follows "unix:") are refused; null where they are
// accepted.
const char* RefuseUnixPairs(const std::string& pairs) {
    UnixKeys keys;
    for (size_t start = 0; start <= pairs.size();) {
        size_t end = pairs.find(PAIR_SEPARATOR, start);
        if (end == std::string::npos) end = pairs.size();
        std::string pair = pairs.substr(start, end - start);
        start = end + 1;
        size_t equals = pair.find('=');
        if (equals == std::string::npos) return MALFORMED;
        int key = 0;
        while (key <= GUID && pair.compare(0, equals, UNIX_KEY_NAMES[key]) != 0) ++key;
        if (key > GUID) return UNKNOWN_KEY;
        if (keys.seen[key]) return MALFORMED;  // sd-bus refuses a key given twice too
        keys.seen[key] = true;
        if (!Unescape(pair.substr(equals + 1), keys.bytes[key])) return MALFORMED;
    }
    const std::string& path = keys.bytes[PATH];
    const std::string& abstract = keys.bytes[ABSTRACT];
    const std::string& guid = keys.bytes[GUID];
    if (keys.seen[PATH] == keys.seen[ABSTRACT]) return NOT_ONE_SOCKET;
    if (keys.seen[PATH] && (path.empty() || path[0] != '/')) return RELATIVE_PATH;
    if (keys.seen[PATH] && path.size() >= SOCKET_PATH_CAPACITY) return TOO_LONG;
    if (keys.seen[ABSTRACT] && abstract.empty()) return MALFORMED;
    if (keys.seen[ABSTRACT] && abstract.size() >= SOCKET_PATH_CAPACITY - 1) return TOO_LONG;
    bool hexadecimal = guid.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (keys.seen[GUID] && (guid.size() != GUID_DIGITS || !hexadecimal)) return BAD_GUID;
    return nullptr;
}

// Why an entry is refused; null where it is kept.
const char* RefuseEntry(const std::string& entry) {
    if (entry.compare(0, strlen(UNIX_TRANSPORT), UNIX_TRANSPORT) != 0) {
        return entry.find(':') == std::string::npos ? MALFORMED : NOT_UNIX;
    }
    return RefuseUnixPairs(entry.substr(strlen(UNIX_TRANSPORT)));
}

}  // namespace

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
