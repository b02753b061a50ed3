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

// The functions, and whether every one of them was found.
struct Opened {
    SdBusLibrary functions;
    bool found;
};

Opened Open() {
    Opened opened{};
    void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return opened;
#define SD_BUS_FIND(member, function) \
    if (!Find(library, #function, opened.functions.member)) return opened;
    SD_BUS_FUNCTIONS(SD_BUS_FIND)
#undef SD_BUS_FIND
    opened.found = true;
    return opened;
}

}  // namespace

const SdBusLibrary* OpenSdBus() {
    static const Opened opened = Open();
    return opened.found ? &opened.functions : nullptr;
}
