// How late the program's own Sleep returns. Makes the program's priority calls, then calls
// Sleep(0) and Sleep(MILLISECONDS) COUNT times, as the measurement does, and prints how far
// past the nominal length each long sleep returned: the median, the 99th percentile, the
// worst, and how many returned more than 0.1, 0.5 and 1 ms late, and the same of the lateness
// summed over each five, as the measurement sums it. Every microsecond of it is error in the
// rate the program reports; 0.5 ms over five sleeps can already change the rounded figure.
// Thousands of short sleeps show the rare tail that a few runs cannot.
//
// SHAPE compares ways to end a sleep, at whatever priority the calls got: "program", the
// program's own Sleep (probes, then a wait awake within the slice at ordinary priority);
// "plain", one absolute clock_nanosleep to the deadline; "spin-US", asleep until US
// microseconds before the deadline, then awake.
#include "platform/platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace {

int64_t NowUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1'000;
}

// Sleeps until `deadline` (us on CLOCK_MONOTONIC), waking `awakeUs` before it to wait awake.
void SleepShaped(int64_t deadline, int64_t awakeUs) {
    int64_t wake = deadline - awakeUs;
    timespec until{static_cast<time_t>(wake / 1'000'000),
                   static_cast<long>(wake % 1'000'000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
    while (NowUs() < deadline) {
    }
}

void Report(const char* what, std::vector<int64_t> lateUs) {
    std::sort(lateUs.begin(), lateUs.end());
    auto over = [&](int64_t limit) {
        return std::count_if(lateUs.begin(), lateUs.end(), [=](int64_t v) { return v > limit; });
    };
    printf("%s: median %lld us, 99th percentile %lld us, worst %lld us; "
           "late by over 0.1 ms: %td, 0.5 ms: %td, 1 ms: %td\n",
           what, static_cast<long long>(lateUs[lateUs.size() / 2]),
           static_cast<long long>(lateUs[lateUs.size() * 99 / 100]),
           static_cast<long long>(lateUs.back()), over(100), over(500), over(1000));
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc >= 3 ? atoi(argv[1]) : 0;
    int milliseconds = argc >= 3 ? atoi(argv[2]) : 0;
    const char* shape = argc >= 4 ? argv[3] : "program";
    int64_t awakeUs = strncmp(shape, "spin-", 5) == 0 ? atoll(shape + 5) : 0;
    bool known = strcmp(shape, "program") == 0 || strcmp(shape, "plain") == 0 || awakeUs > 0;
    if (count <= 0 || milliseconds <= 0 || argc > 4 || !known) {
        fprintf(stderr, "usage: sleep_overshoot COUNT MILLISECONDS [program|plain|spin-US]\n");
        return 2;
    }
    bool own = strcmp(shape, "program") == 0;
    SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);

    std::vector<int64_t> lateUs;
    for (int i = 0; i < count; ++i) {
        Sleep(0);
        int64_t start = NowUs();
        if (own) {
            Sleep(static_cast<DWORD>(milliseconds));
        } else {
            SleepShaped(start + int64_t{milliseconds} * 1'000, awakeUs);
        }
        lateUs.push_back(NowUs() - start - int64_t{milliseconds} * 1'000);
    }
    std::vector<int64_t> fiveUs;
    for (size_t i = 0; i + 5 <= lateUs.size(); i += 5) {
        fiveUs.push_back(lateUs[i] + lateUs[i + 1] + lateUs[i + 2] + lateUs[i + 3] +
                         lateUs[i + 4]);
    }
    char what[96];
    snprintf(what, sizeof what, "%s, sleeps %d of %d ms", shape, count, milliseconds);
    Report(what, lateUs);
    if (!fiveUs.empty()) Report("  summed over each five", fiveUs);
}
