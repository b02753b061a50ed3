// Tells when a top-level window with a given title is mapped, as the X server reports it to a
// client watching the root window. Prints "ready" once it listens, then, at the first such
// window, "SECONDS WINDOW": the moment the MapNotify event was read, in seconds on
// CLOCK_REALTIME (the clock of strace -ttt, so the two can be compared), and the window's id.
// Exits 1 if none is mapped within the time limit.
// Usage: map_watch TITLE [TIMEOUT_SECONDS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

namespace {

constexpr double DEFAULT_TIMEOUT_SECONDS = 30;

double RealtimeSeconds() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool HasTitle(Display* display, Window window, const char* title) {
    char* name = nullptr;
    bool same = XFetchName(display, window, &name) && strcmp(name, title) == 0;
    if (name) XFree(name);
    return same;
}

// A window may be gone by the time its title is asked for; that is no reason to stop watching.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

// Waits until the connection has something to read or `deadline` passes.
bool WaitForInput(Display* display, double deadline) {
    double left = deadline - RealtimeSeconds();
    if (left <= 0) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ConnectionNumber(display), &readable);
    long long micros = static_cast<long long>(left * 1e6);
    timeval wait{static_cast<time_t>(micros / 1'000'000),
                 static_cast<suseconds_t>(micros % 1'000'000)};
    return select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, &wait) > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: map_watch TITLE [TIMEOUT_SECONDS]\n");
        return 2;
    }
    const char* title = argv[1];
    double deadline = RealtimeSeconds() + (argc > 2 ? atof(argv[2]) : DEFAULT_TIMEOUT_SECONDS);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "map_watch: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreError);
    // Without a window manager top-level windows are the root's children, and their mapping is
    // reported to whoever selected the root's substructure.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);

    while (XPending(display) > 0 || WaitForInput(display, deadline)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify) continue;
        double mapped = RealtimeSeconds();  // before the title's round trip
        if (!HasTitle(display, event.xmap.window, title)) continue;
        printf("%.6f %lu\n", mapped, event.xmap.window);
        return 0;
    }
    fprintf(stderr, "map_watch: no window titled '%s' was mapped\n", title);
    return 1;
}
