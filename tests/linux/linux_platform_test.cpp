// The Linux backend's own promises: sleeps that never end early nor much late, and priorities
// that are granted as far as the thread is allowed, never lowered, silently withheld where
// refused, and never passed on to children. Each case runs in a child process, so that what
// it changes stays there, and reads the result back from the kernel.
#include <gtest/gtest.h>

#include <errno.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/linux/scheduling.h"
#include "platform/platform.h"

namespace {

constexpr uid_t NOBODY = 65534;
constexpr int64_t MILLISECOND = 1'000'000;
// Far beyond any wake-up delay, well short of a sleep done twice or a busy second.
constexpr int64_t OVERSLEEP_BOUND = 20 * MILLISECOND;
// A sleep that waited awake for its whole length would use about that much processor time.
constexpr int64_t SLEEP_PROCESSOR_BOUND = 50 * MILLISECOND;
constexpr int SCHED_FLAG_RESET_ON_FORK = 0x01;

int64_t Nanoseconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1'000 * MILLISECOND + now.tv_nsec;
}

// Runs `body` in a child process; the child's exit status is the number of failed checks.
int FailuresInChild(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

bool SucceedsInChild(const std::function<bool()>& body) {
    return FailuresInChild([&] { return body() ? 0 : 1; }) == 0;
}

// The kernel's own record of the calling thread's scheduling.
struct ReadBack {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
    uint32_t utilMin, utilMax;
};
ReadBack ReadScheduling() {
    ReadBack attributes{};
    syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0);
    return attributes;
}

int PolicyOfChild() {
    return FailuresInChild([] { return static_cast<int>(ReadScheduling().policy); });
}

// Takes CAP_SYS_NICE away from this process, as a container's root is without it.
bool DropCapSysNice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    __user_cap_data_struct& word = data[CAP_TO_INDEX(CAP_SYS_NICE)];
    word.effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    word.permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
    word.inheritable &= ~CAP_TO_MASK(CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

bool BecomeNobody() {
    return setresgid(NOBODY, NOBODY, NOBODY) == 0 && setresuid(NOBODY, NOBODY, NOBODY) == 0;
}

bool SetLimit(int resource, rlim_t value) {
    rlimit limit{value, value};
    return setrlimit(resource, &limit) == 0;
}

// As `chrt -f -R level` would start the program.
bool TakeFifo(int level) {
    sched_param param{};
    param.sched_priority = level;
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// A seccomp filter that makes one system call fail with `error`, as container runtimes do.
bool RefuseSystemCall(long number, int error) {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// No system bus, so that no RealtimeKit on this machine answers the cases below.
void WithoutSystemBus() {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/cpureport-test-bus", 1);
}

void RaiseAsTheReportDoes(int& failures) {
    failures += SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS) != TRUE;
    failures += SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != TRUE;
}

// What this host lets a test do, found by trying rather than by the user id.
struct Host {
    bool grantsFifo = SucceedsInChild([] { return TakeFifo(1); });
    bool dropsCapSysNice = SucceedsInChild(DropCapSysNice);
    bool becomesNobody = SucceedsInChild(BecomeNobody);
    bool setsRtprioLimit = SucceedsInChild([] { return SetLimit(RLIMIT_RTPRIO, 10); });
    bool setsNiceLimit = SucceedsInChild([] { return SetLimit(RLIMIT_NICE, 25); });
    // Kernels before 6.12 have no slice of an ordinary thread's own.
    bool keepsSlice = SucceedsInChild([] {
        ReadBack attributes{};
        attributes.size = sizeof attributes;
        attributes.runtime = FAIR_SLICE_NS;
        return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0 &&
               ReadScheduling().runtime == FAIR_SLICE_NS;
    });
};
const Host& ThisHost() {
    static const Host host;
    return host;
}

// Needs of a case, each a probe above.
enum Need : unsigned {
    NEEDS_FIFO = 1,
    NEEDS_CAP_DROP = 2,
    NEEDS_NOBODY = 4,
    NEEDS_RTPRIO_LIMIT = 8,
    NEEDS_NICE_LIMIT = 16,
};
std::string Unmet(unsigned needs) {
    const Host& host = ThisHost();
    std::string unmet;
    if ((needs & NEEDS_FIFO) && !host.grantsFifo) unmet += " SCHED_FIFO;";
    if ((needs & NEEDS_CAP_DROP) && !host.dropsCapSysNice) unmet += " dropping CAP_SYS_NICE;";
    if ((needs & NEEDS_NOBODY) && !host.becomesNobody) unmet += " becoming nobody;";
    if ((needs & NEEDS_RTPRIO_LIMIT) && !host.setsRtprioLimit) unmet += " raising RLIMIT_RTPRIO;";
    if ((needs & NEEDS_NICE_LIMIT) && !host.setsNiceLimit) unmet += " raising RLIMIT_NICE;";
    return unmet;
}

// Runs `check` on each case whose needs this host meets, under the case's name, and lists the
// others with what this host cannot do.
template <typename Case, size_t N, typename Check>
void ForEachCaseThisHostAllows(const Case (&cases)[N], Check check) {
    std::string skipped;
    for (const Case& c : cases) {
        std::string unmet = Unmet(c.needs);
        if (!unmet.empty()) {
            skipped += std::string("\n  ") + c.name + ": cannot" + unmet;
            continue;
        }
        SCOPED_TRACE(c.name);
        check(c);
    }
    if (!skipped.empty()) std::cout << "cases not run on this host:" << skipped << "\n";
}

constexpr bool SLICE = true;
constexpr bool NO_SLICE = false;

struct PriorityCase {
    const char* name;
    unsigned needs;
    bool (*prepare)();  // in the child, before the calls; false if it could not
    bool onlyTimeCritical;  // SetThreadPriority alone, without the class before it
    int policy;
    int priority;
    int nice;
    bool slice;  // the short slice, where the kernel keeps one
};

const PriorityCase PRIORITY_CASES[] = {
    {"granted: FIFO just below the threaded interrupt handlers", NEEDS_FIFO,
     [] { return true; }, false, SCHED_FIFO, 49, 0, NO_SLICE},
    {"a higher FIFO level is kept (chrt -f 80)", NEEDS_FIFO,
     [] { return TakeFifo(80); }, false, SCHED_FIFO, 80, 0, NO_SLICE},
    {"FIFO whose raise is refused stays FIFO", NEEDS_FIFO | NEEDS_CAP_DROP,
     [] { return TakeFifo(10) && DropCapSysNice(); }, false, SCHED_FIFO, 10, 0, NO_SLICE},
    {"root without CAP_SYS_NICE gets the slice", NEEDS_CAP_DROP,
     DropCapSysNice, false, SCHED_OTHER, 0, 0, SLICE},
    {"an unprivileged user gets the slice", NEEDS_NOBODY,
     BecomeNobody, false, SCHED_OTHER, 0, 0, SLICE},
    {"RLIMIT_RTPRIO below the level: FIFO at the limit", NEEDS_CAP_DROP | NEEDS_RTPRIO_LIMIT,
     [] { return SetLimit(RLIMIT_RTPRIO, 10) && DropCapSysNice(); }, false, SCHED_FIFO, 10, 0,
     NO_SLICE},
    {"RLIMIT_NICE 25: nice -5 and the slice", NEEDS_CAP_DROP | NEEDS_NICE_LIMIT,
     [] { return SetLimit(RLIMIT_NICE, 25) && DropCapSysNice(); }, false, SCHED_OTHER, 0, -5,
     SLICE},
    {"RLIMIT_NICE 2^31: nice -20", NEEDS_CAP_DROP | NEEDS_NICE_LIMIT,
     [] { return SetLimit(RLIMIT_NICE, rlim_t{1} << 31) && DropCapSysNice(); }, false,
     SCHED_OTHER, 0, -20, SLICE},
    {"time-critical alone: the best ordinary priority", NEEDS_FIFO,
     [] { return true; }, true, SCHED_OTHER, 0, -20, SLICE},
    {"filter refuses sched_setattr (ENOSYS): FIFO all the same", NEEDS_FIFO,
     [] { return RefuseSystemCall(SYS_sched_setattr, ENOSYS); }, false, SCHED_FIFO, 49, 0,
     NO_SLICE},
    {"filter refuses sched_setattr (EPERM): nice -20 all the same", NEEDS_FIFO,
     [] { return RefuseSystemCall(SYS_sched_setattr, EPERM); }, true, SCHED_OTHER, 0, -20,
     NO_SLICE},
};

// In the child: prepares the case, makes the calls, counts what the kernel reads otherwise.
int PriorityCaseFailures(const PriorityCase& c, bool checkSlice) {
    WithoutSystemBus();
    if (!c.prepare()) return 90;
    int failures = 0;
    if (c.onlyTimeCritical) {
        failures += SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != TRUE;
    } else {
        RaiseAsTheReportDoes(failures);
    }
    ReadBack now = ReadScheduling();
    failures += static_cast<int>(now.policy) != c.policy;
    failures += static_cast<int>(now.priority) != c.priority;
    failures += (now.flags & SCHED_FLAG_RESET_ON_FORK) == 0;  // children start ordinary
    if (c.policy == SCHED_OTHER) {
        failures += now.nice != c.nice;
        if (checkSlice) failures += (now.runtime == FAIR_SLICE_NS) != c.slice;
    }
    return failures;
}

TEST(LinuxPriority, GrantedAsFarAsAllowedAndNeverLowered) {
    bool checkSlice = ThisHost().keepsSlice;
    ForEachCaseThisHostAllows(PRIORITY_CASES, [&](const PriorityCase& c) {
        EXPECT_EQ(FailuresInChild([&] { return PriorityCaseFailures(c, checkSlice); }), 0);
    });
}

TEST(LinuxPriority, ChildrenStartOrdinary) {
    std::string unmet = Unmet(NEEDS_FIFO);
    if (!unmet.empty()) GTEST_SKIP() << "cannot" << unmet;
    EXPECT_EQ(FailuresInChild([] {
                  int failures = 0;
                  RaiseAsTheReportDoes(failures);
                  failures += ReadScheduling().policy != SCHED_FIFO;
                  failures += PolicyOfChild() != SCHED_OTHER;
                  return failures;
              }),
              0);
}

TEST(LinuxPriority, RefusesOtherHandlesAndLevels) {
    EXPECT_EQ(FailuresInChild([] {
                  int failures = 0;
                  failures += SetPriorityClass(GetCurrentThread(), REALTIME_PRIORITY_CLASS);
                  failures += SetPriorityClass(GetCurrentProcess(), 0x20);
                  failures += SetThreadPriority(GetCurrentProcess(), THREAD_PRIORITY_TIME_CRITICAL);
                  failures += SetThreadPriority(GetCurrentThread(), 2);
                  failures += ReadScheduling().policy != SCHED_OTHER;
                  return failures;
              }),
              0);
}

// Counts the sleeps that returned before their time or long after it, and those that kept
// the processor busy for about their length.
int BadSleeps() {
    int bad = 0;
    for (DWORD milliseconds : {1u, 2u, 7u, 20u, 100u, 500u}) {
        int64_t nominal = int64_t{milliseconds} * MILLISECOND;
        int64_t start = Nanoseconds(CLOCK_MONOTONIC);
        int64_t startBusy = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
        Sleep(milliseconds);
        int64_t slept = Nanoseconds(CLOCK_MONOTONIC) - start;
        int64_t busy = Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - startBusy;
        bad += slept < nominal || slept > nominal + OVERSLEEP_BOUND || busy > SLEEP_PROCESSOR_BOUND;
    }
    return bad;
}

struct SleepCase {
    const char* name;
    unsigned needs;
    bool (*prepare)();
};

const SleepCase SLEEP_CASES[] = {
    {"at ordinary priority", 0, [] { return true; }},
    {"at the priority granted", NEEDS_FIFO,
     [] {
         int failures = 0;
         RaiseAsTheReportDoes(failures);
         return failures == 0 && ReadScheduling().policy == SCHED_FIFO;
     }},
    {"with clock_nanosleep refused by a filter", 0,
     [] { return RefuseSystemCall(SYS_clock_nanosleep, EPERM); }},
    {"at the priority granted, clock_nanosleep refused", NEEDS_FIFO,
     [] {
         int failures = 0;
         RaiseAsTheReportDoes(failures);
         return failures == 0 && RefuseSystemCall(SYS_clock_nanosleep, EPERM);
     }},
};

TEST(LinuxSleep, NeitherEarlyNorLongLateNorBusy) {
    ForEachCaseThisHostAllows(SLEEP_CASES, [](const SleepCase& c) {
        int badSleeps = FailuresInChild([&] {
            WithoutSystemBus();
            return c.prepare() ? BadSleeps() : 90;
        });
        EXPECT_EQ(badSleeps, 0);
    });
}

}  // namespace
