// A test's case run in a child process of its own, so that what it changes (its scheduling,
// limits, filters, credentials, environment, a process-wide record) stays there. What the
// child saw comes back in memory it shares with the parent, which checks each thing by name
// once the child has ended: a failure names what was wrong, not an exit status.
#pragma once

#include <sys/mman.h>

#include <functional>
#include <new>
#include <string>
#include <type_traits>

// A child still running after this long is ended, and its case fails.
constexpr unsigned HANG_SECONDS = 20;

// Runs `body` in a child process; returns the child's exit status, or KILLED where a signal
// ended it.
constexpr int KILLED = 100;
int StatusOfChild(const std::function<int()>& body);

// Whether `body` returned true in a child process: a probe of what this host allows.
bool SucceedsInChild(const std::function<bool()>& body);

template <typename Seen>
struct ChildRun {
    Seen seen{};
    bool ended = false;  // exited of itself: not killed, nor still running after HANG_SECONDS
    std::string ending;  // where it did not: how it ended, for the failure's message
    std::string errors;  // what it wrote on standard error

    // For the message of a case whose child did not end of itself.
    std::string NotEnded() const {
        return "the case's child " + ending + (errors.empty() ? "" : "; it said: " + errors);
    }
};

// Runs `body` in a child, its standard error read back here while it runs; whether the child
// ended of itself, and, where not, how it ended into `ending`.
bool EndsInChild(const std::function<void()>& body, std::string& ending, std::string& errors);

// Runs `body` in a child with a `Seen` in shared memory, which the child fills in.
template <typename Seen>
ChildRun<Seen> RunInChild(const std::function<void(Seen&)>& body) {
    static_assert(std::is_trivially_copyable_v<Seen>, "a child's findings are copied as bytes");
    ChildRun<Seen> run;
    void* shared = mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    if (shared == MAP_FAILED) {
        run.ending = "not started: no memory to share with it";
        return run;
    }
    Seen* seen = new (shared) Seen{};
    run.ended = EndsInChild([&] { body(*seen); }, run.ending, run.errors);
    run.seen = *seen;
    munmap(shared, sizeof(Seen));
    return run;
}
