// Preloaded into the program by a test (LD_PRELOAD): logs every change the process makes to its
// environment, with how many threads it had then, to the file SETENV_WATCH_LOG names. A change
// while another thread runs races with any getenv on that thread.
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

// One line per change: "CALL NAME THREADS".
void Log(const char* call, const char* name) {
    const char* path = getenv("SETENV_WATCH_LOG");
    if (path == nullptr) return;
    int log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0) return;
    dprintf(log, "%s %s %d\n", call, name, ThreadCount());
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
