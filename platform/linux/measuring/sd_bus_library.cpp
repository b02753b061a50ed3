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
    if (library == nullptr) return false;
#define SD_BUS_FIND(member, function) \
    if (!Find(library, #function, bus.member)) return false;
    SD_BUS_FUNCTIONS(SD_BUS_FIND)
#undef SD_BUS_FIND
    return true;
}

}  // namespace

const SdBusLibrary* OpenSdBus() {
    static SdBusLibrary bus;
    static const bool opened = Open(bus);
    return opened ? &bus : nullptr;
}
