// Which entries of a D-Bus address the program connects to. sd-bus would also resolve host
// names (tcp:, with the resolver's own timeouts), start programs (unixexec:, then wait for
// them without a bound) and enter containers (x-machine-*:); only a local socket's address is
// handed to it, so that none of these happens however the environment names the bus. The rest
// of the syntax (escapes, a key given twice, a name too long for a socket) is sd-bus's to
// check: it refuses such an entry before it connects anywhere.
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

// Splits a D-Bus address list (entries separated by ';'; empty ones ignored) into the entries
// that name a unix socket and those that do not. An entry is kept where its transport is
// "unix:", its keys are only path=, abstract= and guid=, and its path= is absolute: a key
// sd-bus reads in some other way (newer versions take uid= and gid=, to connect as another
// user) could make it do more than connect, and a relative path would be the starting folder's.
// Anything else is skipped.
UnixBusAddresses SelectUnixBusAddresses(const std::string& addresses);
