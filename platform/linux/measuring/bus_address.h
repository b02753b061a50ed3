// Which entries of a D-Bus address the program connects to. sd-bus would also resolve host
// names (tcp:, with the resolver's own timeouts), start programs (unixexec:, then wait for
// them without a bound) and enter containers (x-machine-*:); only a local socket's address is
// handed to it, so that none of these happens however the environment names the bus.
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

// Splits a D-Bus address list (entries separated by ';'; empty ones ignored) into the entries
// that name a unix socket and those that do not. An entry is kept only where it reads as the
// D-Bus address syntax strictly has it: "unix:" and then exactly one of path= (absolute) or
// abstract=, with at most a guid= (32 hexadecimal digits) beside it; values of letters,
// digits and "-_/.\*" or %-escapes of other bytes, NUL aside; the socket name short enough
// for a socket address. Anything else, another transport or a key sd-bus might read in some
// other way, is skipped.
UnixBusAddresses SelectUnixBusAddresses(const std::string& addresses);
