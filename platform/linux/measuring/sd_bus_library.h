// sd-bus, libsystemd's D-Bus client, opened only when the program asks a bus something: a
// run that never does (as root, or printing the line) maps none of it.
#pragma once

#include <systemd/sd-bus.h>

// The functions of sd-bus that the program calls, as libsystemd exports them: X(member, the
// function), each written once for both the struct and the lookup by name.
#define SD_BUS_FUNCTIONS(X)                                   \
    X(busNew, sd_bus_new)                                     \
    X(setAddress, sd_bus_set_address)                         \
    X(setBusClient, sd_bus_set_bus_client)                    \
    X(negotiateFds, sd_bus_negotiate_fds)                     \
    X(addFilter, sd_bus_add_filter)                           \
    X(start, sd_bus_start)                                    \
    X(process, sd_bus_process)                                \
    X(wait, sd_bus_wait)                                      \
    X(isReady, sd_bus_is_ready)                               \
    X(closeUnref, sd_bus_close_unref)                         \
    X(newMethodCall, sd_bus_message_new_method_call)          \
    X(append, sd_bus_message_append)                          \
    X(callAsync, sd_bus_call_async)                           \
    X(slotUnref, sd_bus_slot_unref)                           \
    X(isMethodError, sd_bus_message_is_method_error)          \
    X(getError, sd_bus_message_get_error)                     \
    X(peekType, sd_bus_message_peek_type)                     \
    X(enterContainer, sd_bus_message_enter_container)         \
    X(readBasic, sd_bus_message_read_basic)                   \
    X(messageRef, sd_bus_message_ref)                         \
    X(messageUnref, sd_bus_message_unref)

struct SdBusLibrary {
#define SD_BUS_MEMBER(member, function) decltype(&function) member;
    SD_BUS_FUNCTIONS(SD_BUS_MEMBER)
#undef SD_BUS_MEMBER
};

// libsystemd's sd-bus, opened on the first call; null where the library or a function of it
// is missing.
const SdBusLibrary* OpenSdBus();
