// Which entries of a D-Bus address the program connects to: local sockets only, as sd-bus would
// also resolve host names (tcp:, on the resolver's timeouts), start programs (unixexec:, waited
// for without a bound) and enter containers (x-machine-*:). The rest of the syntax (escapes, a
// key given twice, a name too long for a socket) sd-bus checks itself, before connecting.
#pragma once

#include <string>
#include <vector>

// An entry left out, and why, in words for a line on standard error.
struct SkippedBusAddress {
    std::string entry;
    const char* reason;
};

struct UnixBusAddresses {
    // The unix: entries, as they were written, joined by ';': sd-bus tries each in turn until
    // one connects. Empty where there is none.
    std::string usable;
    std::vector<SkippedBusAddress> skipped;  // in the order they came
};

// The system bus's address: `named` (DBUS_SYSTEM_BUS_ADDRESS's value, null where it is unset)
// where it names one, else the system bus's own socket.
std::string SystemBusAddress(const char* named);

// Splits a D-Bus address list (';'-separated, empty entries ignored) into the entries kept and
// those skipped. Kept: transport "unix:", keys only path=, abstract= and guid=, path= absolute.
// Any other key could make sd-bus do more than connect (newer ones take uid= and gid=, to
// connect as another user), and a relative path would be the starting folder's.
UnixBusAddresses SelectUnixBusAddresses(const std::string& addresses);
