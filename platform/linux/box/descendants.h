// Ending whatever a process started, including what left its process group (setsid) or was
// orphaned on the way. Each process that may be left holding others becomes a subreaper: what
// its children leave behind when they end becomes its own child, rather than init's, and is
// found again among its children. A cgroup would hold them too, but needs a subtree delegated
// to the user, which a plain session or a container rarely gives; a subreaper needs nothing.
#pragma once

#include <sys/types.h>

#include "platform/linux/clock/clock.h"

// The most children a process is known to have had before it started the box's process.
constexpr int SPARED_CHILDREN_MAX = 64;

// Children a process had before it started any of its own: those it inherited through exec (a
// shell's `sleep 9 & exec cpureport`), which are not the box's to end.
struct SparedChildren {
    pid_t pids[SPARED_CHILDREN_MAX];
    int count = 0;
};

// This process's children now, to be spared.
SparedChildren ChildrenNow();

// Makes this process the one that what its descendants orphan is handed to; where refused (a
// filter), ending the process groups is all there is.
void BecomeSubreaper();

// Ends every child of this process but those `spared`, with the process group each leads, and
// what their ending hands over, until none is left or `bound` has passed (a process stuck
// in the kernel must not hold the caller). Reaps those it ended. Safe in a signal handler:
// system calls only.
void EndChildren(Nanoseconds bound, const SparedChildren& spared);
