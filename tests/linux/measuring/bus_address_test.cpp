// Which system bus addresses are handed to sd-bus: unix sockets only, with no key that could
// make sd-bus do more than connect, so that nothing is resolved, executed or entered on the way
// to RealtimeKit. The rest of the syntax is sd-bus's own to refuse.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/measuring/bus_address.h"

namespace {

// The entries skipped, joined by ';' as they were written.
std::string Skipped(const UnixBusAddresses& selected) {
    std::string entries;
    for (size_t i = 0; i < selected.skipped.size(); ++i) {
        // Every skipped entry must carry a reason. A null one fails the case but the entry is
        // still joined, so the comparison of entries below still runs.
        EXPECT_NE(selected.skipped[i].reason, nullptr) << selected.skipped[i].entry;
        // No ';' goes before the first entry, so one entry comes back as itself and two as "a;b".
        // An empty list returns "", which is what the cases with nothing skipped expect.
        entries += (i == 0 ? "" : ";") + selected.skipped[i].entry;
    }
    return entries;
}

TEST(BusAddress, OnlyUnixSocketsAreUsed) {
    struct Case {
        const char* what;
        std::string addresses;
        std::string usable;
        std::string skipped;
    };
    // Both expected lists are ';'-joined strings, usable included. The list case shows the kept
    // order: "unix:path=/a;unix:abstract=b". Empty entries, as in ";;unix:path=/a;;", are dropped
    // without being reported as skipped.
    const Case cases[] = {
        {"the usual system bus", "unix:path=/run/dbus/system_bus_socket",
         "unix:path=/run/dbus/system_bus_socket", ""},
        {"an abstract socket with its guid",
         "unix:abstract=/tmp/dbus-x,guid=0123456789abcdef0123456789ABCDEF",
         "unix:abstract=/tmp/dbus-x,guid=0123456789abcdef0123456789ABCDEF", ""},
        {"an escaped ',' splits no pair", "unix:path=/run/a%20b%2cuid=0",
         "unix:path=/run/a%20b%2cuid=0", ""},
        {"nothing", "", "", ""},
        {"empty entries", ";;unix:path=/a;;", "unix:path=/a", ""},
        {"a host name to resolve", "tcp:host=bus.example,port=1", "",
         "tcp:host=bus.example,port=1"},
        {"a program to run", "unixexec:path=/bin/sh,argv1=-c", "",
         "unixexec:path=/bin/sh,argv1=-c"},
        {"other transports", "nonce-tcp:host=x;x-machine-unix:machine=.host;launchd:env=X",
         "", "nonce-tcp:host=x;x-machine-unix:machine=.host;launchd:env=X"},
        {"more of them", "autolaunch:;kernel:path=/k;systemd:", "",
         "autolaunch:;kernel:path=/k;systemd:"},
        {"a list: skipped ones left out, the others kept in order",
         "unixexec:path=/bin/true;unix:path=/a;tcp:host=x;unix:abstract=b",
         "unix:path=/a;unix:abstract=b", "unixexec:path=/bin/true;tcp:host=x"},
        {"transport names are case-sensitive", "UNIX:path=/a", "", "UNIX:path=/a"},
        {"no transport", "path=/a", "", "path=/a"},
        {"a key that connects as another user", "unix:path=/a,uid=0", "", "unix:path=/a,uid=0"},
        {"a key sd-bus would skip", "unix:path=/a,runtime=yes", "", "unix:path=/a,runtime=yes"},
        {"a listening address", "unix:tmpdir=/tmp", "", "unix:tmpdir=/tmp"},
        {"a socket in the folder started in", "unix:path=run/bus;unix:path=", "",
         "unix:path=run/bus;unix:path="},
    };
    for (const Case& c : cases) {
        // Each case feeds the whole address string through one call. Its `what` labels any
        // failure, since several cases share the loop.
        UnixBusAddresses selected = SelectUnixBusAddresses(c.addresses);
        EXPECT_EQ(selected.usable, c.usable) << c.what;
        // Comparing through Skipped also checks that each skipped entry has a reason.
        EXPECT_EQ(Skipped(selected), c.skipped) << c.what;
    }
}

TEST(BusAddress, SaysWhyAnEntryIsSkipped) {
    struct Case {
        const char* entry;
        const char* reason;
    };
    // Each input holds a single entry, so the only skipped item is the one whose reason is
    // checked. The reason is a C string, hence EXPECT_STREQ.
    const Case cases[] = {
        {"tcp:host=x", "only unix: addresses are used"},
        {"unix:path=/a,runtime=yes", "only path=, abstract= and guid= are understood"},
        {"unix:path=a", "only an absolute path= is used"},
    };
    for (const Case& c : cases) {
        UnixBusAddresses selected = SelectUnixBusAddresses(c.entry);
        // ASSERT_EQ returns from the whole test, so one miscounted case stops the rest from being
        // checked.
        ASSERT_EQ(selected.skipped.size(), 1U) << c.entry;
        EXPECT_STREQ(selected.skipped[0].reason, c.reason) << c.entry;
    }
}

// The variable unset or empty names the system bus's own socket, which is then used.
TEST(BusAddress, TheSystemBusByDefault) {
    const std::string DEFAULT = "unix:path=/run/dbus/system_bus_socket";
    struct Case {
        const char* named;
        std::string address;
    };
    const Case cases[] = {
        {nullptr, DEFAULT},
        {"", DEFAULT},
        {"unix:abstract=b", "unix:abstract=b"},
    };
    for (const Case& c : cases) {
        // SystemBusAddress takes a possibly null C string. Both null and "" give DEFAULT.
        std::string address = SystemBusAddress(c.named);
        // A null `named` cannot be streamed as a C string, so it is labelled "unset".
        EXPECT_EQ(address, c.address) << (c.named == nullptr ? "unset" : c.named);
        // The address chosen, DEFAULT included, must pass the filter unchanged and whole.
        EXPECT_EQ(SelectUnixBusAddresses(address).usable, c.address);
    }
}

}  // namespace
