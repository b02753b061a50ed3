#include "platform/linux/display.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

bool IsSet(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

// GDK tries Wayland, then X11; Wayland's client library falls back to "wayland-0" in the runtime
// folder where no compositor is named.
bool DisplayAtHand() {
    if (IsSet("WAYLAND_DISPLAY") || IsSet("WAYLAND_SOCKET") || IsSet("DISPLAY")) return true;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime == '/' &&
           access((std::string(runtime) + "/wayland-0").c_str(), F_OK) == 0;
}
