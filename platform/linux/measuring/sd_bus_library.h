// sd-bus, libsystemd's D-Bus client, opened only when the program asks a bus something: a
// run that never does (as root, or printing the line) maps none of it.
#pragma once

#include <systemd/sd-bus.h>

// The functions of sd-bus that the program calls, as libsystemd exports them.
struct SdBusLibrary {
    decltype(&sd_bus_new) busNew;
    decltype(&sd_bus_set_address) setAddress;
    decltype(&sd_bus_set_bus_client) setBusClient;
    decltype(&sd_bus_negotiate_fds) negotiateFds;
    decltype(&sd_bus_add_filter) addFilter;
    decltype(&sd_bus_start) start;
    decltype(&sd_bus_process) process;
    decltype(&sd_bus_wait) wait;
    decltype(&sd_bus_is_ready) isReady;
    decltype(&sd_bus_close_unref) closeUnref;
    decltype(&sd_bus_message_new_method_call) newMethodCall;
    decltype(&sd_bus_message_append) append;
    decltype(&sd_bus_call_async) callAsync;
    decltype(&sd_bus_slot_unref) slotUnref;
    decltype(&sd_bus_message_is_method_error) isMethodError;
    decltype(&sd_bus_message_get_error) getError;
    decltype(&sd_bus_message_peek_type) peekType;
    decltype(&sd_bus_message_enter_container) enterContainer;
    decltype(&sd_bus_message_read_basic) readBasic;
    decltype(&sd_bus_message_ref) messageRef;
    decltype(&sd_bus_message_unref) messageUnref;
};

// libsystemd's sd-bus, opened on the first call; null where the library or a function of it
// is missing.
const SdBusLibrary* OpenSdBus();
