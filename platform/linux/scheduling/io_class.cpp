// The I/O scheduling class, which the kernel keeps apart from the processor's: ionice -c 1
// puts a process in the real-time class, and its children inherit it with the rest.
#include "platform/linux/scheduling/scheduling.h"

#include <linux/ioprio.h>
#include <sys/syscall.h>
#include <unistd.h>

bool LeaveRealtimeIoClass() {
    long now = syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0);
    if (now < 0 || IOPRIO_PRIO_CLASS(now) != IOPRIO_CLASS_RT) return true;
    // The class of a process nobody set one for: best effort, at a level its nice value gives.
    long ordinary = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0);
    return syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, ordinary) == 0;
}
