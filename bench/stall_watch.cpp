// Watches for stalls of the machine's processors while a run goes on: one thread pinned to each
// processor wakes every 2 ms at a real-time level above every task the benchmark runs (where
// allowed), and on SIGTERM the latest wake-up of any, in microseconds, is printed. A wake-up
// late by tens of milliseconds at that level means that nothing ran on that processor: the
// hypervisor held it (here, about 100 ms at a time while both are busy).
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int64_t PERIOD_NS = 2'000'000;
constexpr int WATCH_PRIORITY = 98;  // below only the kernel's migration threads

std::atomic<bool> stopping{false};

int64_t Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Watches one processor until told to stop, keeping the latest wake-up seen, in nanoseconds,
// in *worst.
void Watch(int processor, int64_t* worst) {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(processor, &only);
    pthread_setaffinity_np(pthread_self(), sizeof only, &only);
    sched_param param{};
    param.sched_priority = WATCH_PRIORITY;
    // Refused unless root: it watches anyway.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    for (int64_t next = Now() + PERIOD_NS; !stopping; next += PERIOD_NS) {
        timespec until{static_cast<time_t>(next / 1'000'000'000),
                       static_cast<long>(next % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        int64_t late = Now() - next;
        if (late > *worst) *worst = late;
        if (late > PERIOD_NS) next = Now();  // no burst of catching up after a stall
    }
}

}  // namespace

int main() {
    // SIGTERM is taken by waiting for it, so that the watchers stop and the figure is printed.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);

    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int64_t> worst(CPU_SETSIZE, 0);
    std::vector<std::thread> watchers;
    for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
        if (CPU_ISSET(processor, &allowed)) {
            watchers.emplace_back(Watch, processor, &worst[processor]);
        }
    }
    int signal = 0;
    sigwait(&terminate, &signal);
    stopping = true;
    int64_t latest = 0;
    for (size_t i = 0; i < watchers.size(); ++i) watchers[i].join();
    for (int64_t late : worst) latest = late > latest ? late : latest;
    printf("%lld\n", static_cast<long long>(latest / 1000));
}
