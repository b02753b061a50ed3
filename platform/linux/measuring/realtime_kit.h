// RealtimeKit, the system bus's broker of real-time scheduling for desktop programs, which
// grants it to users who may not take it themselves.
#pragma once

#include <string>

// Asks RealtimeKit to make the calling thread real-time (it grants SCHED_RR) at `level`, or at
// its own maximum where that is lower, having set the RLIMIT_RTTIME it demands. Where it will
// not, asks it for its highest ordinary priority instead. Returns whether the thread became
// real-time. A missing bus, daemon or permission is a quick, quiet false; `why` then says what
// stood in the way (RealtimeKit's error name, where it answered with one), for --verbose.
bool RaiseThroughRealtimeKit(int level, std::string* why);
