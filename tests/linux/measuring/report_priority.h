// The report's priority calls, as the measurement makes them: the priority and sleep cases
// raise their child with these.
#pragma once

#include "platform/platform.h"

inline bool RaiseClass() {
    return SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS) == TRUE;
}
inline bool RaiseThread() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) == TRUE;
}
// The report's two calls, in its order; whether both succeeded.
inline bool RaiseAsTheReportDoes() {
    bool classRaised = RaiseClass();
    return RaiseThread() && classRaised;
}
