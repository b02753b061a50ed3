// Scheduling facts that the priority calls and Sleep both read.
#pragma once

#include <sched.h>

// Whether the calling thread runs under SCHED_FIFO (the reset-on-fork flag read off).
inline bool RunsFifo() {
    return (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
}
