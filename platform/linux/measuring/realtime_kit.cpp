// RealtimeKit's client, over sd-bus: libsystemd is on every system apt runs on, and is opened
// only here, when a bus is asked.
#include "platform/linux/measuring/realtime_kit.h"
#include "platform/linux/clock/clock.h"
#include "platform/linux/measuring/bus_address.h"
#include "platform/linux/text/printable.h"
#include "platform/linux/text/standard_output.h"
#include "platform/linux/scheduling/scheduling.h"
#include "platform/linux/measuring/sd_bus_library.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

constexpr const char* REALTIME_KIT_NAME = "org.freedesktop.RealtimeKit1";
constexpr const char* REALTIME_KIT_PATH = "/org/freedesktop/RealtimeKit1";
constexpr const char* REALTIME_KIT_INTERFACE = "org.freedesktop.RealtimeKit1";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
constexpr const char* SYSTEM_BUS_VARIABLE = "DBUS_SYSTEM_BUS_ADDRESS";
// A working bus and daemon answer within milliseconds; this bounds the whole exchange with one
// that hangs, from connecting (a wedged bus accepts and never answers, or never answers Hello)
// to the last reply.
constexpr Nanoseconds EXCHANGE_LIMIT = 500 * MILLISECOND;

// The bus and the time by which the exchange over it must be over.
struct Exchange {
    const SdBusLibrary& sd;
    sd_bus* bus;
    Nanoseconds deadline;  // on CLOCK_MONOTONIC
    std::string* why;     // what stood in the way, last
};

// What is left of the exchange's time, in sd-bus's microseconds; 0 once it is over.
uint64_t RemainingUs(Nanoseconds deadline) {
    Nanoseconds left = deadline - MonotonicNs();
    return left > 0 ? static_cast<uint64_t>(left / MICROSECOND) : 0;
}

// One step of the exchange: handles one thing the bus has ready (one message read, dispatched
// and dropped, or a write), or waits for one until the deadline. False once the deadline has
// passed or the connection failed. The deadline is read at every step, as a bus that floods
// messages always has one ready.
bool Advance(const Exchange& exchange) {
    uint64_t left = RemainingUs(exchange.deadline);
    if (left == 0) return false;
    int progress = exchange.sd.process(exchange.bus, nullptr);
    if (progress != 0) return progress > 0;
    return exchange.sd.wait(exchange.bus, left) >= 0;
}

// Every message that is not an awaited reply (signals, calls to the program, replies to no
// call) ends here and is freed as it comes: nothing waits in a queue, nothing is answered.
// The replies awaited, and Hello's, are taken by their own callbacks before any filter.
int DropMessage(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    (void)message;
    (void)userdata;
    (void)error;
    return 1;  // handled: sd-bus looks no further
}

// Connects, authenticates and has the bus answer Hello, all by the deadline, over the unix
// sockets `address` names alone. sd-bus would wait for each step without a bound of ours,
// so its steps are driven here, one at a time.
bool Connect(const Exchange& exchange, const std::string& address) {
    const SdBusLibrary& sd = exchange.sd;
    UnixBusAddresses addresses = SelectUnixBusAddresses(address);
    // A user who named another transport is told why the bus was not asked; a bus that is
    // simply absent, the usual case in a container, is no news.
    for (const SkippedBusAddress& skipped : addresses.skipped) {
        SayOnStandardError("system bus address '" + Printable(skipped.entry) + "' skipped: " +
                           skipped.reason);
    }
    if (addresses.usable.empty() || sd.setAddress(exchange.bus, addresses.usable.c_str()) < 0 ||
        sd.setBusClient(exchange.bus, 1) < 0 || sd.negotiateFds(exchange.bus, 0) < 0 ||
        sd.addFilter(exchange.bus, nullptr, DropMessage, nullptr) < 0 ||
        sd.start(exchange.bus) < 0) {
        return false;
    }
    while (sd.isReady(exchange.bus) <= 0) {
        if (!Advance(exchange)) return false;
    }
    return true;
}

// A call's reply, once it has come: null for an error or none.
struct PendingReply {
    const SdBusLibrary& sd;
    bool answered;
    sd_bus_message* reply;
    std::string errorName;  // where the reply is an error
};

int TakeReply(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    (void)error;
    auto* pending = static_cast<PendingReply*>(userdata);
    pending->answered = true;
    if (pending->sd.isMethodError(message, nullptr) == 0) {
        pending->reply = pending->sd.messageRef(message);
    } else {
        const sd_bus_error* replyError = pending->sd.getError(message);
        pending->errorName =
            replyError != nullptr && replyError->name != nullptr ? replyError->name : "?";
    }
    return 0;
}

// Calls one of the daemon's methods, with `signature` and its arguments; the reply, or null
// where there was none in time.
template <typename... Arguments>
sd_bus_message* Call(const Exchange& exchange, const char* interface, const char* method,
                     const char* signature, Arguments... arguments) {
    const SdBusLibrary& sd = exchange.sd;
    uint64_t left = RemainingUs(exchange.deadline);
    sd_bus_message* call = nullptr;
    PendingReply pending{sd, false, nullptr, ""};
    sd_bus_slot* slot = nullptr;
    if (left > 0 &&
        sd.newMethodCall(exchange.bus, &call, REALTIME_KIT_NAME, REALTIME_KIT_PATH, interface,
                         method) >= 0 &&
        sd.append(call, signature, arguments...) >= 0 &&
        sd.callAsync(exchange.bus, &slot, call, TakeReply, &pending, left) >= 0) {
        while (!pending.answered && Advance(exchange)) {
        }
    }
    sd.slotUnref(slot);  // a reply that comes later finds no callback, and is dropped
    sd.messageUnref(call);
    if (pending.reply == nullptr) {
        *exchange.why = std::string(method) + ": " +
                        (pending.answered ? pending.errorName : "no answer in time");
    }
    return pending.reply;
}

template <typename... Arguments>
bool CallWithoutReply(const Exchange& exchange, const char* method, const char* signature,
                      Arguments... arguments) {
    sd_bus_message* reply =
        Call(exchange, REALTIME_KIT_INTERFACE, method, signature, arguments...);
    exchange.sd.messageUnref(reply);
    return reply != nullptr;
}

// One of the daemon's integer properties; false where it gave none.
bool ReadProperty(const Exchange& exchange, const char* name, int64_t& value) {
    const SdBusLibrary& sd = exchange.sd;
    sd_bus_message* reply =
        Call(exchange, PROPERTIES_INTERFACE, "Get", "ss", REALTIME_KIT_INTERFACE, name);
    if (reply == nullptr) return false;
    const char* contents = nullptr;
    bool known = false;
    if (sd.peekType(reply, nullptr, &contents) > 0 && contents != nullptr &&
        sd.enterContainer(reply, SD_BUS_TYPE_VARIANT, contents) > 0) {
        if (contents[0] == SD_BUS_TYPE_INT64 && contents[1] == '\0') {
            known = sd.readBasic(reply, SD_BUS_TYPE_INT64, &value) > 0;
        } else if (contents[0] == SD_BUS_TYPE_INT32 && contents[1] == '\0') {
            int32_t narrow = 0;
            known = sd.readBasic(reply, SD_BUS_TYPE_INT32, &narrow) > 0;
            value = narrow;
        }
    }
    sd.messageUnref(reply);
    return known;
}

// The daemon grants real-time only under an RLIMIT_RTTIME of at most its maximum, at which the
// kernel kills the process. The measurement never runs long without sleeping (the box has a
// process of its own, ordinary), but a slow machine can stretch a run: the thread is warned in
// time to pause (docs/linux-environments.md), and a limit too short to warn first is declined.
bool MakeRealtime(const Exchange& exchange, uint64_t thread, int wanted) {
    int64_t maxPriority = 0;
    int64_t rtTimeUSecMax = 0;
    if (!ReadProperty(exchange, "MaxRealtimePriority", maxPriority) ||
        !ReadProperty(exchange, "RTTimeUSecMax", rtTimeUSecMax)) {
        return false;
    }
    int level = RealtimeKitLevel(wanted, maxPriority);
    if (level <= 0) {
        *exchange.why = "it grants no real-time level";
        return false;
    }
    if (!GuardRealtimeRun(RealtimeKitRtTime(HardRunLimit(), rtTimeUSecMax))) {
        *exchange.why = "the RLIMIT_RTTIME it demands is too short to be warned of in time";
        return false;
    }
    return CallWithoutReply(exchange, "MakeThreadRealtime", "tu", thread,
                            static_cast<uint32_t>(level));
}

// Only where the daemon's level is better than the thread's own: the daemon sets its level
// whatever the thread had, so a thread started at nice -20 would come out at its -15.
void MakeHighPriority(const Exchange& exchange, uint64_t thread, int64_t minNice) {
    if (minNice >= CurrentThreadScheduling().nice) return;
    CallWithoutReply(exchange, "MakeThreadHighPriority", "ti", thread,
                     static_cast<int32_t>(minNice));
}

}  // namespace

bool RaiseThroughRealtimeKit(int level, std::string* why) {
    Nanoseconds deadline = MonotonicNs() + EXCHANGE_LIMIT;
    const SdBusLibrary* sd = OpenSdBus();
    sd_bus* bus = nullptr;
    if (sd == nullptr || sd->busNew(&bus) < 0) {
        *why = "libsystemd's sd-bus cannot be had";
        return false;
    }
    Exchange exchange{*sd, bus, deadline, why};
    std::string address = SystemBusAddress(getenv(SYSTEM_BUS_VARIABLE));
    bool realtime = false;
    if (!Connect(exchange, address)) {
        *why = "the system bus at " + Printable(address) + " could not be reached";
    } else {
        auto thread = static_cast<uint64_t>(gettid());
        // The first answer tells whether a daemon is there at all: nothing more is asked if not.
        int64_t minNice = 0;
        bool answered = ReadProperty(exchange, "MinNiceLevel", minNice);
        realtime = answered && MakeRealtime(exchange, thread, level);
        if (answered && !realtime) {
            std::string refused = *why;  // the refusal, not what the second request met
            MakeHighPriority(exchange, thread, minNice);
            *why = refused;
        }
    }
    // Closed without flushing: a flush would wait for a bus that never finished connecting, or
    // never reads.
    sd->closeUnref(bus);
    return realtime;
}
