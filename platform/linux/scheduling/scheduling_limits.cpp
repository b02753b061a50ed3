// Pure choices about what the limits allow; no system call here, so a table test pins them.
#include "platform/linux/scheduling/scheduling.h"

namespace {

constexpr int NICE_LOWEST = -20;
constexpr int NICE_LIMIT_BASE = 20;  // RLIMIT_NICE counts down from 20: nice = 20 - limit
constexpr rlim_t NICE_LIMIT_FULL = NICE_LIMIT_BASE - NICE_LOWEST;

}  // namespace

int FifoLevelWithinLimit(int wanted, rlim_t limit) {
    if (limit == RLIM_INFINITY || limit >= static_cast<rlim_t>(wanted)) return wanted;
    return static_cast<int>(limit);
}

int NiceFloorWithinLimit(rlim_t limit) {
    // Clamped before the conversion: limits from 2^31 up do not fit an int.
    rlim_t clamped = limit > NICE_LIMIT_FULL ? NICE_LIMIT_FULL : limit;
    return NICE_LIMIT_BASE - static_cast<int>(clamped);
}

int RealtimeKitLevel(int wanted, int64_t maxRealtimePriority) {
    if (maxRealtimePriority < 1) return 0;
    return maxRealtimePriority < wanted ? static_cast<int>(maxRealtimePriority) : wanted;
}

rlim_t RealtimeKitRtTime(rlim_t hardLimit, int64_t rtTimeUSecMax) {
    if (rtTimeUSecMax < 1) return hardLimit;
    rlim_t demanded = static_cast<rlim_t>(rtTimeUSecMax);
    return hardLimit != RLIM_INFINITY && hardLimit < demanded ? hardLimit : demanded;
}

rlim_t RunLimitWarning(rlim_t hardLimit, rlim_t tickUs) {
    if (hardLimit == RLIM_INFINITY) return RLIM_INFINITY;
    if (tickUs == 0) return 0;
    rlim_t ticksToKill = (hardLimit + tickUs - 1) / tickUs;
    if (ticksToKill <= 2) return 0;
    rlim_t latest = (ticksToKill - 2) * tickUs;  // checked on the tick before the kill
    rlim_t half = hardLimit / 2;
    return half < latest ? half : latest;
}
