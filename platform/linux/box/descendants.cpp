#include "platform/linux/box/descendants.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// More than any one round finds: a round ends those it found, and the next finds the rest.
constexpr int CHILDREN_PER_ROUND = 64;
constexpr Nanoseconds ROUND_PAUSE = 2 * MILLISECOND;
constexpr char TASKS[] = "/proc/self/task";
constexpr char CHILDREN_FILE[] = "/children";

// Adds the process ids listed in `text` (decimal, separated by spaces) to `pids`.
int ParseIds(const char* text, long length, pid_t* pids, int count, int max) {
    pid_t id = 0;
    for (long at = 0; at <= length && count < max; ++at) {
        char c = at < length ? text[at] : ' ';
        if (c >= '0' && c <= '9') {
            id = id * 10 + (c - '0');
        } else if (id > 0) {
            pids[count++] = id;
            id = 0;
        }
    }
    return count;
}

// This process's children, as each of its threads' children file lists them (a child is
// listed under the thread that started it, or took it in); -1 where /proc cannot say.
int ListChildren(pid_t* pids, int max) {
    int tasks = open(TASKS, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return -1;
    int count = 0;
    char entries[2048];
    for (;;) {
        ssize_t got = getdents64(tasks, entries, sizeof entries);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            auto* entry = reinterpret_cast<dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_name[0] == '.') continue;
            char path[sizeof entry->d_name + sizeof CHILDREN_FILE];
            size_t length = 0;
            for (const char* c = entry->d_name; *c != '\0'; ++c) path[length++] = *c;
            for (const char* c = CHILDREN_FILE; *c != '\0'; ++c) path[length++] = *c;
            path[length] = '\0';
            int file = openat(tasks, path, O_RDONLY | O_CLOEXEC);
            if (file < 0) continue;
            char text[1024];
            ssize_t listed = read(file, text, sizeof text);
            close(file);
            if (listed > 0) count = ParseIds(text, listed, pids, count, max);
        }
    }
    close(tasks);
    return count;
}

bool Spared(pid_t child, const SparedChildren& spared) {
    for (int i = 0; i < spared.count; ++i) {
        if (spared.pids[i] == child) return true;
    }
    return false;
}

// Takes the status of each child that has ended, but those spared, whose status is their
// parent's; false where the kernel refuses to say.
bool ReapEnded(const pid_t* children, int count, const SparedChildren& spared) {
    for (int i = 0; i < count; ++i) {
        if (Spared(children[i], spared)) continue;
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(children[i]), &ended, WEXITED | WNOHANG) != 0 &&
            errno != ECHILD) {
            return false;
        }
    }
    return true;
}

}  // namespace

SparedChildren ChildrenNow() {
    SparedChildren now;
    int count = ListChildren(now.pids, SPARED_CHILDREN_MAX);
    now.count = count > 0 ? count : 0;
    return now;
}

void BecomeSubreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void EndChildren(Nanoseconds bound, const SparedChildren& spared) {
    int savedErrno = errno;
    Nanoseconds deadline = MonotonicNs() + bound;
    for (;;) {
        pid_t children[CHILDREN_PER_ROUND];
        int count = ListChildren(children, CHILDREN_PER_ROUND);
        bool reaping = ReapEnded(children, count, spared);
        count = ListChildren(children, CHILDREN_PER_ROUND);
        int ending = 0;
        for (int i = 0; i < count; ++i) {
            if (Spared(children[i], spared)) continue;
            ++ending;
            kill(-children[i], SIGKILL);  // where it leads a group: all of that group
            kill(children[i], SIGKILL);
        }
        if (ending == 0) break;
        // Unreaped, an ended child stays listed: without waitid, one round is all there is.
        if (!reaping || MonotonicNs() >= deadline) break;
        timespec pause = AsTimespec(ROUND_PAUSE);
        nanosleep(&pause, nullptr);
    }
    errno = savedErrno;
}
