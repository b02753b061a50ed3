// The Linux backend's own promises: sleeps that never end early nor much late, and priorities
// that are granted as far as the thread is allowed, never lowered, silently withheld where
// refused, never passed on to children, decided in time however wedged the system bus, and
// real-time only where an inherited RLIMIT_RTTIME can be survived. Each case runs in a child
// process, so that what it changes stays there, and reads the result back from the kernel.
#include <gtest/gtest.h>

#include <errno.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <new>
#include <ostream>
#include <string>
#include <thread>

#include "platform/linux/scheduling/scheduling.h"
#include "platform/platform.h"

namespace {

constexpr uid_t NOBODY = 65534;
constexpr int64_t MICROSECOND = 1'000;
constexpr int64_t MILLISECOND = 1'000'000;
// A sleep may end this much late and still count: beyond any wake-up delay, and beyond the
// 100 ms for which this machine's host holds a processor while every one is busy; well short
// of the 500 ms sleep done twice.
constexpr int64_t LONG_LATE_BOUND = 200 * MILLISECOND;
// Where the priority granted puts the thread above everything else, a sleep ends within this,
// bar one that the host spoiled: a thread stopped until its next tick or period is later.
constexpr int64_t PRECISE_LATE_BOUND = 1 * MILLISECOND;
constexpr int SPOILED_SLEEPS_ALLOWED = 1;
// A sleep that waited awake for its whole length would use about that much processor time.
constexpr int64_t SLEEP_PROCESSOR_BOUND = 50 * MILLISECOND;
// The raise, RealtimeKit's exchange (bounded at 500 ms) included, however wedged the bus.
constexpr int64_t RAISE_BOUND = 1500 * MILLISECOND;
constexpr unsigned HANG_SECONDS = 20;  // a child still running then is ended, and fails
// Well beyond any RLIMIT_RTTIME the cases set: a thread not warned in time is killed in it.
constexpr int64_t RUN_WITHOUT_BLOCKING = 100 * MILLISECOND;
constexpr int SCHED_FLAG_RESET_ON_FORK = 0x01;

int64_t Nanoseconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1'000 * MILLISECOND + now.tv_nsec;
}

// Runs `body` in a child process; returns the child's exit status, or KILLED.
constexpr int KILLED = 100;
int StatusOfChild(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        alarm(HANG_SECONDS);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : KILLED;
}

bool SucceedsInChild(const std::function<bool()>& body) {
    return StatusOfChild([&] { return body() ? 0 : 1; }) == 0;
}

// What a case's child saw, written into memory it shares with the parent, which checks each
// thing by name once the child has ended: a failure names what was wrong.
template <typename Seen>
struct ChildRun {
    Seen seen{};
    bool ended = false;  // exited of itself: not killed, nor still running after HANG_SECONDS
};
template <typename Seen>
ChildRun<Seen> RunInChild(const std::function<void(Seen&)>& body) {
    void* shared = mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    if (shared == MAP_FAILED) return {};
    Seen* seen = new (shared) Seen{};
    ChildRun<Seen> run;
    run.ended = StatusOfChild([&] {
                    body(*seen);
                    return 0;
                }) == 0;
    run.seen = *seen;
    munmap(shared, sizeof(Seen));
    return run;
}
constexpr const char* NOT_ENDED = "the child was killed, or still ran after HANG_SECONDS";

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

// As `chrt -d --sched-runtime ... 0` would start the program.
bool TakeDeadline(uint64_t runtimeNs, uint64_t periodNs) {
    ReadBack attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_DEADLINE;
    attributes.runtime = runtimeNs;
    attributes.deadline = periodNs;
    attributes.period = periodNs;
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

int PolicyOfChild() {
    return StatusOfChild([] { return static_cast<int>(ReadScheduling().policy); });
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

// As `prlimit --rttime=soft:hard` would start the program; lowering needs no privilege.
bool SetRunLimit(rlim_t soft, rlim_t hard) {
    rlimit limit{soft, hard};
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

// The tick the kernel counts RLIMIT_RTTIME in, in microseconds.
rlim_t TickUs() {
    timespec resolution{};
    clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
    return static_cast<rlim_t>(resolution.tv_nsec / MICROSECOND);
}

// Runs without a blocking call, as starting the dialog may.
void RunWithoutBlocking(int64_t length) {
    int64_t end = Nanoseconds(CLOCK_MONOTONIC) + length;
    while (Nanoseconds(CLOCK_MONOTONIC) < end) {
    }
}

// A system bus that accepts connections and never answers, as a wedged dbus-daemon does: the
// kernel completes each connection into the backlog of a socket nobody accepts on.
bool WedgedSystemBus() {
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = "cpureport-test-wedged-bus-" + std::to_string(getpid());
    std::copy(name.begin(), name.end(), address.sun_path + 1);  // abstract: no file to clean
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (listening < 0 || bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listening, 16) != 0) {
        return false;
    }
    return setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:abstract=" + name).c_str(), 1) == 0;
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

bool RaiseClass() {
    return SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS) == TRUE;
}
bool RaiseThread() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) == TRUE;
}
// The report's two calls, in its order; whether both succeeded.
bool RaiseAsTheReportDoes() {
    bool classRaised = RaiseClass();
    return RaiseThread() && classRaised;
}

// What this host lets a test do, found by trying rather than by the user id.
struct Host {
    bool grantsFifo = SucceedsInChild([] { return TakeFifo(1); });
    bool grantsDeadline = SucceedsInChild([] { return TakeDeadline(200'000, 20 * MILLISECOND); });
    bool dropsCapSysNice = SucceedsInChild(DropCapSysNice);
    bool becomesNobody = SucceedsInChild(BecomeNobody);
    bool setsRtprioLimit = SucceedsInChild([] { return SetLimit(RLIMIT_RTPRIO, 10); });
    bool setsNiceLimit = SucceedsInChild([] { return SetLimit(RLIMIT_NICE, 25); });
    bool countsTicks = TickUs() > 0;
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
    NEEDS_DEADLINE = 32,
    NEEDS_TICK = 64,
};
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

// Skips the running case, with the reason, where this host cannot give what it needs.
#define SKIP_UNLESS_HOST_ALLOWS(needs)                                           \
    do {                                                                         \
        std::string unmet = Unmet(needs);                                        \
        if (!unmet.empty()) GTEST_SKIP() << "this host cannot" << unmet;         \
    } while (false)

// A case's name as GoogleTest and ctest show it: letters, digits and underscores.
std::string AsTestName(const char* name) {
    std::string out;
    for (const char* c = name; *c != '\0'; ++c) {
        bool word =
            (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        if (word) {
            out += *c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return AsTestName(info.param.name);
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
void PrintTo(const PriorityCase& c, std::ostream* out) {
    *out << c.name;
}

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
    // RealtimeKit is asked where FIFO is refused; a bus that never answers must not hold the
    // program, connecting included.
    {"wedged system bus: on at ordinary priority in time", NEEDS_CAP_DROP,
     [] { return WedgedSystemBus() && DropCapSysNice(); }, false, SCHED_OTHER, 0, 0, SLICE},
    // An inherited RLIMIT_RTTIME (prlimit --rttime): SIGXCPU at the soft limit would end the
    // program, and the hard limit kill it, were the thread not warned in time to block.
    {"FIFO under a soft RLIMIT_RTTIME of 20 ms: survives", NEEDS_FIFO,
     [] { return SetRunLimit(20'000, RLIM_INFINITY); }, false, SCHED_FIFO, 49, 0, NO_SLICE},
    {"FIFO under a hard RLIMIT_RTTIME of three ticks: survives", NEEDS_FIFO | NEEDS_TICK,
     [] { return SetRunLimit(3 * TickUs(), 3 * TickUs()); }, false, SCHED_FIFO, 49, 0,
     NO_SLICE},
    {"hard RLIMIT_RTTIME of two ticks, too short to warn: no FIFO, nice -20",
     NEEDS_FIFO | NEEDS_TICK, [] { return SetRunLimit(2 * TickUs(), 2 * TickUs()); }, false,
     SCHED_OTHER, 0, -20, SLICE},
    {"started FIFO under a soft RLIMIT_RTTIME of 20 ms: survives", NEEDS_FIFO,
     [] { return TakeFifo(80) && SetRunLimit(20'000, RLIM_INFINITY); }, false, SCHED_FIFO, 80,
     0, NO_SLICE},
};

// What a priority case's child saw: the calls' results, how long they took and the kernel's
// record after them. It then runs on without blocking, which it must survive to end at all.
struct PrioritySeen {
    bool prepared;
    bool classRaised;  // SetPriorityClass succeeded, or was not called
    bool threadRaised;
    int64_t raiseNs;
    ReadBack after;
};
void SeePriorityCase(const PriorityCase& c, PrioritySeen& seen) {
    WithoutSystemBus();
    seen.prepared = c.prepare();
    if (!seen.prepared) return;
    int64_t start = Nanoseconds(CLOCK_MONOTONIC);
    seen.classRaised = c.onlyTimeCritical || RaiseClass();
    seen.threadRaised = RaiseThread();
    seen.raiseNs = Nanoseconds(CLOCK_MONOTONIC) - start;
    seen.after = ReadScheduling();
    RunWithoutBlocking(RUN_WITHOUT_BLOCKING);
}

class LinuxPriority : public testing::TestWithParam<PriorityCase> {};

TEST_P(LinuxPriority, GrantedAsFarAsAllowedAndNeverLowered) {
    const PriorityCase& c = GetParam();
    SKIP_UNLESS_HOST_ALLOWS(c.needs);
    bool checkSlice = ThisHost().keepsSlice;
    ChildRun<PrioritySeen> run =
        RunInChild<PrioritySeen>([&](PrioritySeen& seen) { SeePriorityCase(c, seen); });
    ASSERT_TRUE(run.ended) << NOT_ENDED << " (SIGXCPU or SIGKILL of RLIMIT_RTTIME among them)";
    const PrioritySeen& seen = run.seen;
    ASSERT_TRUE(seen.prepared) << "the case could not be set up";
    EXPECT_TRUE(seen.classRaised) << "SetPriorityClass failed";
    EXPECT_TRUE(seen.threadRaised) << "SetThreadPriority failed";
    EXPECT_LE(seen.raiseNs, RAISE_BOUND) << "the raise took longer than its bound";
    EXPECT_EQ(static_cast<int>(seen.after.policy), c.policy) << "scheduling policy";
    EXPECT_EQ(static_cast<int>(seen.after.priority), c.priority) << "real-time level";
    EXPECT_NE(seen.after.flags & SCHED_FLAG_RESET_ON_FORK, 0u)
        << "no reset on fork: children would start at the raised priority";
    if (c.policy == SCHED_OTHER) {
        EXPECT_EQ(seen.after.nice, c.nice) << "nice value";
        if (checkSlice) {
            EXPECT_EQ(seen.after.runtime == FAIR_SLICE_NS, c.slice)
                << "the short slice (runtime " << seen.after.runtime << " ns)";
        }
    }
    // The rest was checked; a case with its slice unchecked is not shown as passed.
    if (!checkSlice && c.policy == SCHED_OTHER) {
        GTEST_SKIP() << "this kernel keeps no slice of an ordinary thread's own (before 6.12): "
                        "the slice was not checked";
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, LinuxPriority, testing::ValuesIn(PRIORITY_CASES),
                         CaseName<PriorityCase>);

struct ChildrenSeen {
    bool raised;
    uint32_t policy;
    int childPolicy;
};

TEST(LinuxPriorityCalls, ChildrenStartOrdinary) {
    SKIP_UNLESS_HOST_ALLOWS(NEEDS_FIFO);
    ChildRun<ChildrenSeen> run = RunInChild<ChildrenSeen>([](ChildrenSeen& seen) {
        seen.raised = RaiseAsTheReportDoes();
        seen.policy = ReadScheduling().policy;
        seen.childPolicy = PolicyOfChild();
    });
    ASSERT_TRUE(run.ended) << NOT_ENDED;
    EXPECT_TRUE(run.seen.raised) << "the report's calls failed";
    EXPECT_EQ(run.seen.policy, uint32_t{SCHED_FIFO}) << "the raised thread's policy";
    EXPECT_EQ(run.seen.childPolicy, SCHED_OTHER) << "its child's policy";
}

// Calls the program never makes: each refused, the thread left as it was.
struct RefusalCase {
    const char* name;
    BOOL (*call)();
};
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}
const RefusalCase REFUSAL_CASES[] = {
    {"SetPriorityClass on the thread's handle",
     [] { return SetPriorityClass(GetCurrentThread(), REALTIME_PRIORITY_CLASS); }},
    {"SetPriorityClass to another class",
     [] { return SetPriorityClass(GetCurrentProcess(), 0x20); }},
    {"SetThreadPriority on the process's handle",
     [] { return SetThreadPriority(GetCurrentProcess(), THREAD_PRIORITY_TIME_CRITICAL); }},
    {"SetThreadPriority to another level",
     [] { return SetThreadPriority(GetCurrentThread(), 2); }},
};

struct RefusalSeen {
    BOOL result;
    uint32_t policy;
};

class LinuxPriorityRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(LinuxPriorityRefused, RefusedAndLeftOrdinary) {
    const RefusalCase& c = GetParam();
    ChildRun<RefusalSeen> run = RunInChild<RefusalSeen>([&](RefusalSeen& seen) {
        seen.result = c.call();
        seen.policy = ReadScheduling().policy;
    });
    ASSERT_TRUE(run.ended) << NOT_ENDED;
    EXPECT_EQ(run.seen.result, FALSE) << "the call was not refused";
    EXPECT_EQ(run.seen.policy, uint32_t{SCHED_OTHER}) << "the thread's policy after it";
}
INSTANTIATE_TEST_SUITE_P(Cases, LinuxPriorityRefused, testing::ValuesIn(REFUSAL_CASES),
                         CaseName<RefusalCase>);

// The sleeps of each case, each after a Sleep(0), as in the measurement.
constexpr DWORD SLEEP_LENGTHS_MS[] = {1, 2, 7, 20, 100, 500};
constexpr size_t SLEEP_COUNT = std::size(SLEEP_LENGTHS_MS);

// How long each sleep lasted, and how much processor time the thread used in it.
struct SleepsSeen {
    bool prepared;
    int64_t slept[SLEEP_COUNT];
    int64_t busy[SLEEP_COUNT];
};
void SeeSleeps(SleepsSeen& seen) {
    for (size_t i = 0; i < SLEEP_COUNT; ++i) {
        Sleep(0);
        int64_t start = Nanoseconds(CLOCK_MONOTONIC);
        int64_t startBusy = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
        Sleep(SLEEP_LENGTHS_MS[i]);
        seen.slept[i] = Nanoseconds(CLOCK_MONOTONIC) - start;
        seen.busy[i] = Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - startBusy;
    }
}

constexpr bool PRECISE = true;
constexpr bool AS_LOAD_ALLOWS = false;

struct SleepCase {
    const char* name;
    unsigned needs;
    bool (*prepare)();
    bool precise;  // above every ordinary task: each sleep ends within the precise bound
};
void PrintTo(const SleepCase& c, std::ostream* out) {
    *out << c.name;
}

bool RaisedToFifo() {
    return RaiseAsTheReportDoes() && ReadScheduling().policy == SCHED_FIFO;
}

const SleepCase SLEEP_CASES[] = {
    {"at ordinary priority", 0, [] { return true; }, AS_LOAD_ALLOWS},
    {"at the priority granted", NEEDS_FIFO, RaisedToFifo, PRECISE},
    {"with clock_nanosleep refused by a filter", 0,
     [] { return RefuseSystemCall(SYS_clock_nanosleep, EPERM); }, AS_LOAD_ALLOWS},
    {"at the priority granted, clock_nanosleep refused", NEEDS_FIFO,
     [] { return RaisedToFifo() && RefuseSystemCall(SYS_clock_nanosleep, EPERM); }, PRECISE},
};

class LinuxSleep : public testing::TestWithParam<SleepCase> {};

TEST_P(LinuxSleep, NeitherEarlyNorLongLateNorBusy) {
    const SleepCase& c = GetParam();
    SKIP_UNLESS_HOST_ALLOWS(c.needs);
    ChildRun<SleepsSeen> run = RunInChild<SleepsSeen>([&](SleepsSeen& seen) {
        WithoutSystemBus();
        seen.prepared = c.prepare();
        if (seen.prepared) SeeSleeps(seen);
    });
    ASSERT_TRUE(run.ended) << NOT_ENDED;
    ASSERT_TRUE(run.seen.prepared) << "the case could not be set up";
    int late = 0;
    for (size_t i = 0; i < SLEEP_COUNT; ++i) {
        int64_t nominal = int64_t{SLEEP_LENGTHS_MS[i]} * MILLISECOND;
        int64_t slept = run.seen.slept[i];
        std::string sleep = "Sleep(" + std::to_string(SLEEP_LENGTHS_MS[i]) + ")";
        EXPECT_GE(slept, nominal) << sleep << " ended early";
        EXPECT_LE(slept, nominal + LONG_LATE_BOUND) << sleep << " ended long late";
        EXPECT_LE(run.seen.busy[i], SLEEP_PROCESSOR_BOUND) << sleep << " kept the processor busy";
        late += slept > nominal + PRECISE_LATE_BOUND;
    }
    if (c.precise) {
        EXPECT_LE(late, SPOILED_SLEEPS_ALLOWED)
            << "sleeps late by more than " << PRECISE_LATE_BOUND / MICROSECOND
            << " us above every ordinary task";
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, LinuxSleep, testing::ValuesIn(SLEEP_CASES), CaseName<SleepCase>);

// How often the calling thread has blocked of its own accord: each time it sleeps, and so
// each time it wakes again.
int64_t Blocked() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// An ordinary thread (no real-time, no RealtimeKit) on a busy processor: each time it wakes
// during a sleep, to see how late it woke or to wait out the last stretch awake, it must go
// back to sleep or return within its slice; else the scheduler takes the processor away for
// a tick whenever it chooses again meanwhile, and the sleep ends that much late. What the
// thread ran, its own processor time, is counted per wake-up; the time it spent waiting for
// the processor is not counted, so every core busy beside the test leaves the figure as it
// is. A competitor shares its processor throughout: a thread as ordinary as it is, pinned
// with it to one processor.
TEST(LinuxSleepOrdinary, EachWakeUpFitsTheSliceWhileAnotherThreadCompetes) {
    constexpr int SLEEPS = 80;
    constexpr DWORD SLEEP_MS = 20;
    // Sleeps allowed to run longer: a wake-up's own work is not the program's to bound, and
    // the thread is charged for interrupts that come while it runs. Here 1 to 5 of 80 did, and
    // up to 12 with every core busy besides; 34 to 53 (22 to 26 with every core busy), with an
    // ordinary thread's wait awake as long as a real-time one's, 1 ms (in the other sleeps it
    // woke too late to wait at all).
    constexpr int OVERRUNS_ALLOWED = SLEEPS / 4;
    struct Seen {
        bool setUp;  // CAP_SYS_NICE dropped where it could be, pinned to one processor
        bool ordinary;  // the raise left it at an ordinary priority, as it must be here
        int overruns;
        int64_t slice, most;
    };
    ChildRun<Seen> run = RunInChild<Seen>([](Seen& seen) {
        WithoutSystemBus();  // no RealtimeKit
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        seen.setUp = (!ThisHost().dropsCapSysNice || DropCapSysNice()) &&
                     sched_setaffinity(0, sizeof one, &one) == 0;
        if (!seen.setUp) return;
        std::atomic<bool> stop{false};
        std::thread competitor([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
        bool raised = RaiseAsTheReportDoes();
        ReadBack now = ReadScheduling();
        seen.ordinary = raised && now.policy == SCHED_OTHER;
        seen.slice = now.runtime != 0 ? static_cast<int64_t>(now.runtime)
                                      : static_cast<int64_t>(FAIR_SLICE_NS);
        for (int i = 0; seen.ordinary && i < SLEEPS; ++i) {
            Sleep(0);
            int64_t blocked = Blocked();
            int64_t start = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
            Sleep(SLEEP_MS);
            int64_t processor = Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - start;
            int64_t wakeUps = std::max<int64_t>(Blocked() - blocked, 1);
            seen.overruns += processor > wakeUps * seen.slice;
            seen.most = std::max(seen.most, processor / wakeUps);
        }
        stop = true;
        competitor.join();
    });
    ASSERT_TRUE(run.ended) << NOT_ENDED;
    ASSERT_TRUE(run.seen.setUp) << "could not drop CAP_SYS_NICE or pin to one processor";
    if (!run.seen.ordinary) {
        GTEST_SKIP() << "the thread could not be held at an ordinary priority here (it was "
                        "granted real-time within RLIMIT_RTPRIO)";
    }
    EXPECT_LE(run.seen.overruns, OVERRUNS_ALLOWED)
        << "sleeps that ran longer than a slice (" << run.seen.slice / MICROSECOND
        << " us) per wake-up, of " << SLEEPS << "; the most per wake-up: "
        << run.seen.most / MICROSECOND << " us";
}

// chrt -d --sched-runtime 200000 --sched-deadline 20000000 --sched-period 20000000 0: the
// policy is kept, and a wait awake that outlasted the 200 us budget would be stopped until the
// next period, 20 ms late. Each sleep follows a Sleep(0), as in the measurement, which starts a
// whole budget. The kernel stops an overrun only where a tick falls past the budget, and a busy
// machine makes some sleeps late anyway, so lateness tells the two apart poorly; the processor
// time each sleep took against the budget tells them apart plainly.
TEST(LinuxSleepDeadline, AwakeWaitFitsTheBudget) {
    SKIP_UNLESS_HOST_ALLOWS(NEEDS_DEADLINE);
    constexpr int SLEEPS = 80;
    constexpr int64_t BUDGET = 200 * MICROSECOND;
    // A wake-up on a loaded machine can itself take most of a budget (5 of 80 sleeps went over
    // at a load average of 20); a wait that outlasts the budget goes over it in every sleep.
    constexpr int SPOILED_ALLOWED = SLEEPS / 4;
    struct Seen {
        bool tookDeadline;
        bool raised;  // the report's calls succeeded and left SCHED_DEADLINE
        int early, overBudget;
        int64_t most;  // the most processor time one sleep took
    };
    ChildRun<Seen> run = RunInChild<Seen>([](Seen& seen) {
        WithoutSystemBus();
        // Its first run pays for the pages the fork left shared: charged to the budget, that
        // would hold the thread back for periods on end.
        Sleep(1);
        seen.tookDeadline = TakeDeadline(BUDGET, 20 * MILLISECOND);
        if (!seen.tookDeadline) return;
        seen.raised = RaiseAsTheReportDoes() && ReadScheduling().policy == SCHED_DEADLINE;
        if (!seen.raised) return;
        for (int i = 0; i < SLEEPS; ++i) {
            Sleep(0);
            int64_t start = Nanoseconds(CLOCK_MONOTONIC);
            int64_t startBusy = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
            Sleep(2);
            int64_t busy = Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - startBusy;
            seen.early += Nanoseconds(CLOCK_MONOTONIC) - start < 2 * MILLISECOND;
            seen.overBudget += busy > BUDGET;
            if (busy > seen.most) seen.most = busy;
        }
    });
    ASSERT_TRUE(run.ended) << NOT_ENDED;
    ASSERT_TRUE(run.seen.tookDeadline) << "could not take SCHED_DEADLINE";
    ASSERT_TRUE(run.seen.raised) << "the report's calls failed, or did not keep SCHED_DEADLINE";
    EXPECT_EQ(run.seen.early, 0) << "sleeps that ended early, of " << SLEEPS;
    EXPECT_LE(run.seen.overBudget, SPOILED_ALLOWED)
        << "sleeps that took more processor time than the budget, of " << SLEEPS
        << "; the most: " << run.seen.most / MICROSECOND << " us";
}

}  // namespace

