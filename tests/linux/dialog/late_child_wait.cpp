// Preloaded into the program (LD_PRELOAD): each ppoll without a time bound that lets signals in
// (the program's wait for the box's words while the box is up) starts only once a child of the
// process has ended, or after 10 s. The child's end, and its SIGCHLD, then fall between the
// program's last look at its child and its wait: where the signal is not held back until the
// wait, it comes and goes before it, and the wait has nothing left to end it.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

namespace {

constexpr int LOOKS = 1000;
constexpr timespec BETWEEN_LOOKS = {0, 10'000'000};  // 10 ms: 10 s in all

using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);

bool ChildEnded() {
    siginfo_t ended{};
    int asked = waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT);
    return asked != 0 || ended.si_pid != 0;  // no child at all: nothing to wait for
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ppoll(pollfd* descriptors, nfds_t count,
                                                           const timespec* timeout,
                                                           const sigset_t* mask) {
    auto real = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
    if (timeout == nullptr && mask != nullptr) {
        for (int look = 0; look < LOOKS && !ChildEnded(); ++look) {
            nanosleep(&BETWEEN_LOOKS, nullptr);  // a signal let in cuts it short: looked again
        }
    }
    return real(descriptors, count, timeout, mask);
}
