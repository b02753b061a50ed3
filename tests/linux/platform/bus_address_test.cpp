// Which system bus addresses are handed to sd-bus: unix sockets only, written strictly as D-Bus
// writes them, so that nothing is resolved, executed or entered on the way to RealtimeKit.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/measuring/bus_address.h"

namespace {

// The entries skipped, joined by ';' as they were written.
std::string Skipped(const UnixBusAddresses& selected) {
    // Each skipped entry is appended with a ';' only between entries, so no skipped entries give
    // "" and a single one gives it with no separator. The result then compares directly with the
    // expected strings in the case table.
    std::string entries;
    for (const SkippedBusAddress& skipped : selected.skipped) {
        // Every skipped entry must carry a reason. Checking it here means each case of
        // OnlyUnixSocketsAreUsed also checks that a reason is set, not only
        // SaysWhyAnEntryIsSkipped.
        EXPECT_NE(skipped.reason, nullptr) << skipped.entry;
        entries += (entries.empty() ? "" : ";") + skipped.entry;
    }
    return entries;
}

// The whole list goes to SelectUnixBusAddresses at once. Usable entries come back as a ';'-joined
// string in their original order. Empty entries ("empty entries" case) vanish: they appear in
// neither usable nor skipped.
TEST(BusAddress, OnlyUnixSocketsAreUsed) {
    // "the longest path" is "/" plus 106 'a's, 107 bytes, and must be kept. "a path too long" is
    // "/" plus 107 'a's, 108 bytes, and must be skipped. The abstract case uses the 107 'a's as
    // the name and expects it skipped.
    const std::string longest(107, 'a');  // a path of 107 bytes and its NUL fill sun_path
    struct Case {
        const char* what;
        std::string addresses;
        std::string usable;
        std::string skipped;
    };
    // Each rejecting case carries one fault in an otherwise ordinary address, so a skip there can
    // only come from that fault. The skipped column repeats the entry exactly as written, not in
    // any decoded form.
    const Case cases[] = {
        {"the usual system bus", "unix:path=/run/dbus/system_bus_socket",
         "unix:path=/run/dbus/system_bus_socket", ""},
        {"an abstract socket with its guid",
         "unix:abstract=/tmp/dbus-x,guid=0123456789abcdef0123456789ABCDEF",
         "unix:abstract=/tmp/dbus-x,guid=0123456789abcdef0123456789ABCDEF", ""},
        {"escapes", "unix:path=/run/a%20b%2cc", "unix:path=/run/a%20b%2cc", ""},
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
        {"a key sd-bus would skip", "unix:path=/a,runtime=yes", "", "unix:path=/a,runtime=yes"},
        {"a listening address", "unix:tmpdir=/tmp", "", "unix:tmpdir=/tmp"},
        {"neither socket", "unix:guid=0123456789abcdef0123456789abcdef", "",
         "unix:guid=0123456789abcdef0123456789abcdef"},
        {"both sockets", "unix:path=/a,abstract=b", "", "unix:path=/a,abstract=b"},
        {"a key twice", "unix:path=/a,path=/b", "", "unix:path=/a,path=/b"},
        {"a relative path", "unix:path=run/bus", "", "unix:path=run/bus"},
        {"an empty path", "unix:path=", "", "unix:path="},
        {"an empty abstract name", "unix:abstract=", "", "unix:abstract="},
        {"a byte that must be escaped", "unix:path=/a b", "", "unix:path=/a b"},
        {"a broken escape", "unix:path=/a%2", "", "unix:path=/a%2"},
        {"an escape that is no hex", "unix:path=/a%zz", "", "unix:path=/a%zz"},
        {"an escaped NUL", "unix:path=/a%00b", "", "unix:path=/a%00b"},
        {"an empty pair", "unix:path=/a,", "", "unix:path=/a,"},
        {"a short guid", "unix:path=/a,guid=0123", "", "unix:path=/a,guid=0123"},
        {"the longest path", "unix:path=/" + longest.substr(1), "unix:path=/" + longest.substr(1),
         ""},
        {"a path too long", "unix:path=/" + longest, "", "unix:path=/" + longest},
        {"an abstract name too long", "unix:abstract=" + longest, "", "unix:abstract=" + longest},
    };
    for (const Case& c : cases) {
        UnixBusAddresses selected = SelectUnixBusAddresses(c.addresses);
        EXPECT_EQ(selected.usable, c.usable) << c.what;
        // Skipped entries are compared as one joined string, so their order matters as much as the
        // order of usable ones. The list case expects both kept in input order.
        EXPECT_EQ(Skipped(selected), c.skipped) << c.what;
    }
}

// Each entry breaks one rule, and the exact reason text is fixed here. In "unix:guid=1,path=/a"
// the path is valid and the short guid is what must be reported.
TEST(BusAddress, SaysWhyAnEntryIsSkipped) {
    struct Case {
        const char* entry;
        const char* reason;
    };
    const Case cases[] = {
        {"tcp:host=x", "only unix: addresses are used"},
        {"unix:path=/a,runtime=yes", "only path=, abstract= and guid= are understood"},
        {"unix:path=/a,abstract=b", "it must name one path= or abstract="},
        {"unix:path=a", "its path is not absolute"},
        {"unix:path=/a%", "it is not a well-formed address"},
        {"unix:guid=1,path=/a", "its guid is not 32 hexadecimal digits"},
    };
    for (const Case& c : cases) {
        UnixBusAddresses selected = SelectUnixBusAddresses(c.entry);
        // ASSERT rather than EXPECT: indexing skipped[0] with no entries would read out of range.
        // A count other than one ends the test at that case.
        ASSERT_EQ(selected.skipped.size(), 1U) << c.entry;
        // EXPECT_STREQ compares the text, not the pointers, so the reason may come from any
        // storage.
        EXPECT_STREQ(selected.skipped[0].reason, c.reason) << c.entry;
    }
}

}  // namespace
