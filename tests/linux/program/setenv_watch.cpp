// Preloaded into the program by a test (LD_PRELOAD): logs every change the process makes to its
// environment, with how many threads it had then, to the file SETENV_WATCH_LOG names. A change
// while another thread runs races with any getenv on that thread. It logs each connection to a
// display (X11 or Wayland) too: once GTK starts on it, GLib's threads may start at any time.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

int ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

// One line per change or connection: "CALL NAME THREADS PROCESS".
void Log(const char* call, const char* name) {
    const char* path = getenv("SETENV_WATCH_LOG");
    if (path == nullptr) return;
    int log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0) return;
    dprintf(log, "%s %s %d %d\n", call, name, ThreadCount(), static_cast<int>(getpid()));
    close(log);
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) {
    Log("setenv", name);
    return Next<int (*)(const char*, const char*, int)>("setenv")(name, value, overwrite);
}

extern "C" int unsetenv(const char* name) {
    if (getenv(name) != nullptr) Log("unsetenv", name);  // else nothing changes
    return Next<int (*)(const char*)>("unsetenv")(name);
}

extern "C" int putenv(char* assignment) {
    Log("putenv", assignment);
    return Next<int (*)(char*)>("putenv")(assignment);
}

// The display libraries come in with GTK, loaded apart from this one's scope: found by name.
template <typename Function>
Function InLibrary(const char* library, const char* name) {
    void* loaded = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    return loaded != nullptr ? reinterpret_cast<Function>(dlsym(loaded, name)) : nullptr;
}

extern "C" void* XOpenDisplay(const char* name) {
    Log("connect", "X11");
    auto open = InLibrary<void* (*)(const char*)>("libX11.so.6", "XOpenDisplay");
    return open != nullptr ? open(name) : nullptr;
}

extern "C" void* wl_display_connect(const char* name) {
    Log("connect", "Wayland");
    auto connect =
        InLibrary<void* (*)(const char*)>("libwayland-client.so.0", "wl_display_connect");
    return connect != nullptr ? connect(name) : nullptr;
}
