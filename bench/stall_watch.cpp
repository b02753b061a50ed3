// Watches for stalls of the whole machine while a run goes on: wakes every 2 ms at a real-time
// level above every task the benchmark runs (where allowed), and when it gets SIGTERM prints the
// latest it ever woke, in microseconds. A wake-up late by tens of milliseconds at that level
// means that nothing in the guest ran: the hypervisor held the virtual processors (here, about
// 100 ms at a time while both are busy).
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

namespace {

constexpr int64_t PERIOD_NS = 2'000'000;
constexpr int WATCH_PRIORITY = 98;  // below only the kernel's migration threads
volatile sig_atomic_t stopping = 0;

int64_t Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main() {
    sched_param param{};
    param.sched_priority = WATCH_PRIORITY;
    sched_setscheduler(0, SCHED_FIFO, &param);  // refused when not root: it watches all the same
    signal(SIGTERM, [](int) { stopping = 1; });
    int64_t worst = 0;
    for (int64_t next = Now() + PERIOD_NS; !stopping; next += PERIOD_NS) {
        timespec until{static_cast<time_t>(next / 1'000'000'000),
                       static_cast<long>(next % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        int64_t late = Now() - next;
        if (late > worst) worst = late;
        if (late > PERIOD_NS) next = Now();  // no burst of catching up after a stall
    }
    printf("%lld\n", static_cast<long long>(worst / 1000));
}
