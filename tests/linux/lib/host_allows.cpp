/*
 * Sets up the conditions a case needs: a real-time policy, a dropped capability, an unprivileged
 * user, resource limits, a seccomp refusal, or a wedged or missing system bus. It finds which of
 * these this host allows by trying each once in a child. ThisHost keeps those results for the
 * process, and Unmet turns a case's Need bits into the reason it is skipped.
 */
#include "tests/linux/lib/host_allows.h"

#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/scheduling/scheduling.h"
#include "tests/linux/lib/child_run.h"

namespace {

constexpr uid_t NOBODY = 65534;

}  // namespace

Nanoseconds ClockNs(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    // tv_sec becomes Nanoseconds before it is scaled by SECOND, and then the fraction is added.
    return Nanoseconds{now.tv_sec} * SECOND + now.tv_nsec;
}

ReadBack ReadScheduling() {
    ReadBack attributes{};
    // The result is not checked: a failed call leaves the zeroed record, whose policy 0 is
    // SCHED_OTHER.
    syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0);
    return attributes;
}

bool TakeFifo(int level) {
    sched_param param{};
    param.sched_priority = level;
    // SCHED_RESET_ON_FORK in the policy makes children start at ordinary policy, as -R does for
    // chrt.
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

bool TakeDeadline(uint64_t runtimeNs, uint64_t periodNs) {
    ReadBack attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_DEADLINE;
    attributes.runtime = runtimeNs;
    attributes.deadline = periodNs;
    // Period equals deadline, so Probed's 200 µs every 20 ms keeps runtime ≤ deadline ≤ period,
    // which the kernel requires.
    attributes.period = periodNs;
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

bool DropCapSysNice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    __user_cap_data_struct& word = data[CAP_TO_INDEX(CAP_SYS_NICE)];
    word.effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    // Cleared from permitted too, so it cannot be raised again, and from inheritable, so an exec
    // does not pass it on.
    word.permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
    word.inheritable &= ~CAP_TO_MASK(CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

bool BecomeNobody() {
    // Groups first: once the user ids are nobody, the process can no longer change its group ids.
    return setresgid(NOBODY, NOBODY, NOBODY) == 0 && setresuid(NOBODY, NOBODY, NOBODY) == 0;
}

bool SetLimit(int resource, rlim_t value) {
    rlimit limit{value, value};
    return setrlimit(resource, &limit) == 0;
}

bool SetRunLimit(rlim_t soft, rlim_t hard) {
    rlimit limit{soft, hard};
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

rlim_t TickUs() {
    timespec resolution{};
    clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
    // Whole microseconds, rounded down; a resolution under one microsecond gives 0, which Probed
    // reads as no tick.
    return static_cast<rlim_t>(resolution.tv_nsec / MICROSECOND);
}

bool RefuseSystemCall(long number, int error) {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // NO_NEW_PRIVS first: without it, a process lacking CAP_SYS_ADMIN may not install a filter.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// The kernel completes each connection into the backlog of a socket nobody accepts on.
bool WedgedSystemBus() {
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = "cpureport-test-wedged-bus-" + std::to_string(getpid());
    // sun_path[0] stays 0 from the zeroed address, which makes the name abstract; the length
    // counts that byte and the name, with no terminator.
    std::copy(name.begin(), name.end(), address.sun_path + 1);  // abstract: no file to clean
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // On success the socket stays open and listening with a backlog of 16, so connects complete
    // and then go unanswered.
    if (listening < 0 || bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listening, 16) != 0) {
        return false;
    }
    return setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:abstract=" + name).c_str(), 1) == 0;
}

void WithoutSystemBus() {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/cpureport-test-bus", 1);
}

namespace {

Host Probed() {
    Host host;
    // Each probe runs in a child, so what it grants or drops never stays with the test process.
    host.grantsFifo = SucceedsInChild([] { return TakeFifo(1); });
    host.grantsDeadline =
        SucceedsInChild([] { return TakeDeadline(200 * MICROSECOND, 20 * MILLISECOND); });
    host.dropsCapSysNice = SucceedsInChild(DropCapSysNice);
    host.becomesNobody = SucceedsInChild(BecomeNobody);
    host.setsRtprioLimit = SucceedsInChild([] { return SetLimit(RLIMIT_RTPRIO, 10); });
    host.setsNiceLimit = SucceedsInChild([] { return SetLimit(RLIMIT_NICE, 25); });
    host.countsTicks = TickUs() > 0;
    // Kernels before 6.12 have no slice of an ordinary thread's own.
    host.keepsSlice = SucceedsInChild([] {
        ReadBack attributes{};
        attributes.size = sizeof attributes;
        attributes.runtime = FAIR_SLICE_NS;
        // Read back as well as set: the call's success alone is not taken as the slice being kept.
        return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0 &&
               ReadScheduling().runtime == FAIR_SLICE_NS;
    });
    return host;
}

}  // namespace

const Host& ThisHost() {
    // Probed once, on first use; later calls share the result.
    static const Host host = Probed();
    return host;
}

// Each part starts with a space and ends with ';', so SKIP_UNLESS_HOST_ALLOWS prints, for
// instance, "this host cannot take SCHED_FIFO; tell the kernel's tick;".
std::string Unmet(unsigned needs) {
    const Host& host = ThisHost();
    std::string unmet;
    if ((needs & NEEDS_FIFO) && !host.grantsFifo) unmet += " take SCHED_FIFO;";
    if ((needs & NEEDS_DEADLINE) && !host.grantsDeadline) unmet += " take SCHED_DEADLINE;";
    if ((needs & NEEDS_CAP_DROP) && !host.dropsCapSysNice) unmet += " drop CAP_SYS_NICE;";
    if ((needs & NEEDS_NOBODY) && !host.becomesNobody) unmet += " become nobody;";
    // Raising a hard limit takes CAP_SYS_RESOURCE in the first user namespace: a namespace of
    // the test's own gives none that counts, so nothing here can stand in for it.
    if ((needs & NEEDS_RTPRIO_LIMIT) && !host.setsRtprioLimit) {
        unmet += " raise RLIMIT_RTPRIO (needs CAP_SYS_RESOURCE, which this process lacks);";
    }
    if ((needs & NEEDS_NICE_LIMIT) && !host.setsNiceLimit) {
        unmet += " raise RLIMIT_NICE (needs CAP_SYS_RESOURCE, which this process lacks);";
    }
    if ((needs & NEEDS_TICK) && !host.countsTicks) unmet += " tell the kernel's tick;";
    return unmet;
}
