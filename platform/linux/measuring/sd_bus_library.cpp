#include "platform/linux/measuring/sd_bus_library.h"

#include <dlfcn.h>

namespace {

// By its soname, as the package's dependency on libsystemd0 provides it.
constexpr const char LIBRARY[] = "libsystemd.so.0";

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

bool Open(SdBusLibrary& bus) {
    void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return library != nullptr && Find(library, "sd_bus_new", bus.busNew) &&
           Find(library, "sd_bus_set_address", bus.setAddress) &&
           Find(library, "sd_bus_set_bus_client", bus.setBusClient) &&
           Find(library, "sd_bus_negotiate_fds", bus.negotiateFds) &&
           Find(library, "sd_bus_add_filter", bus.addFilter) &&
           Find(library, "sd_bus_start", bus.start) &&
           Find(library, "sd_bus_process", bus.process) &&
           Find(library, "sd_bus_wait", bus.wait) &&
           Find(library, "sd_bus_is_ready", bus.isReady) &&
           Find(library, "sd_bus_close_unref", bus.closeUnref) &&
           Find(library, "sd_bus_message_new_method_call", bus.newMethodCall) &&
           Find(library, "sd_bus_message_append", bus.append) &&
           Find(library, "sd_bus_call_async", bus.callAsync) &&
           Find(library, "sd_bus_slot_unref", bus.slotUnref) &&
           Find(library, "sd_bus_message_is_method_error", bus.isMethodError) &&
           Find(library, "sd_bus_message_get_error", bus.getError) &&
           Find(library, "sd_bus_message_peek_type", bus.peekType) &&
           Find(library, "sd_bus_message_enter_container", bus.enterContainer) &&
           Find(library, "sd_bus_message_read_basic", bus.readBasic) &&
           Find(library, "sd_bus_message_ref", bus.messageRef) &&
           Find(library, "sd_bus_message_unref", bus.messageUnref);
}

}  // namespace

const SdBusLibrary* OpenSdBus() {
    static SdBusLibrary bus;
    static const bool opened = Open(bus);
    return opened ? &bus : nullptr;
}
