#include "platform/linux/box/display.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/linux/text/printable.h"

namespace {

// What GDK reads to choose its back end and the display it opens, in the order shown.
constexpr const char* DISPLAY_VARIABLES[] = {"GDK_BACKEND", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                             "DISPLAY", "BROADWAY_DISPLAY"};
constexpr const char USUAL_WAYLAND_SOCKET[] = "/wayland-0";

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
           access((std::string(runtime) + USUAL_WAYLAND_SOCKET).c_str(), F_OK) == 0;
}

std::string NamedDisplay() {
    std::string named;
    for (const char* variable : DISPLAY_VARIABLES) {
        if (!IsSet(variable)) continue;
        named += (named.empty() ? "" : " ") + std::string(variable) + "=" +
                 Printable(getenv(variable));
    }
    if (!named.empty()) return named;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    return Printable(std::string(runtime != nullptr ? runtime : "") + USUAL_WAYLAND_SOCKET);
}
