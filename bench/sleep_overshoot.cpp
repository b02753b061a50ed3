// How late the program's own Sleep returns. Makes the program's priority calls, then calls
// Sleep(0) and Sleep(MILLISECONDS) COUNT times, as the measurement does, and prints how far
// past the nominal length each long sleep returned: the median, the 99th percentile, the
// worst, and how many returned more than 0.1, 0.5 and 1 ms late. Every microsecond of it is
// error in the rate the program reports; 0.5 ms over five sleeps can already change the
// rounded figure. Thousands of short sleeps show the rare tail that a few runs cannot.
#include "platform/platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace {

int64_t NowUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1'000;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc == 3 ? atoi(argv[1]) : 0;
    int milliseconds = argc == 3 ? atoi(argv[2]) : 0;
    if (count <= 0 || milliseconds <= 0) {
        fprintf(stderr, "usage: sleep_overshoot COUNT MILLISECONDS\n");
        return 2;
    }
    SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);

    std::vector<int64_t> lateUs;
    for (int i = 0; i < count; ++i) {
        Sleep(0);
        int64_t start = NowUs();
        Sleep(static_cast<DWORD>(milliseconds));
        lateUs.push_back(NowUs() - start - int64_t{milliseconds} * 1'000);
    }
    std::sort(lateUs.begin(), lateUs.end());
    auto over = [&](int64_t limit) {
        return std::count_if(lateUs.begin(), lateUs.end(), [=](int64_t v) { return v > limit; });
    };
    printf("sleeps %d of %d ms: median %lld us, 99th percentile %lld us, worst %lld us; "
           "late by over 0.1 ms: %td, 0.5 ms: %td, 1 ms: %td\n",
           count, milliseconds, static_cast<long long>(lateUs[lateUs.size() / 2]),
           static_cast<long long>(lateUs[lateUs.size() * 99 / 100]),
           static_cast<long long>(lateUs.back()), over(100), over(500), over(1000));
}
