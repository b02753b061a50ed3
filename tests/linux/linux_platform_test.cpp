// The Linux backend's own promises: sleeps that never end early, and priorities that are
// granted where allowed, silently withheld where not, and never passed on to children.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>

#include "platform/platform.h"

namespace {

int64_t MonotonicNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Runs `body` in a child process, so that priorities it sets stay there; the child's exit
// status is the number of failed checks.
int FailuresInChild(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

int PolicyOfChild() {
    pid_t child = fork();
    if (child == 0) _exit(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
    int status = 0;
    waitpid(child, &status, 0);
    return WEXITSTATUS(status);
}

void RaiseAsTheReportDoes(int& failures) {
    failures += SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS) != TRUE;
    failures += SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != TRUE;
}

// Counts the sleeps that returned before their time.
int SleepsEndedEarly() {
    int early = 0;
    for (DWORD milliseconds : {1u, 2u, 7u, 20u, 100u, 500u}) {
        int64_t start = MonotonicNanoseconds();
        Sleep(milliseconds);
        early += MonotonicNanoseconds() - start < int64_t{milliseconds} * 1'000'000;
    }
    return early;
}

// Ordinary and real-time threads wait out the end of a sleep differently; both are checked.
TEST(LinuxSleep, NeverReturnsBeforeItsTime) {
    EXPECT_EQ(FailuresInChild(SleepsEndedEarly), 0) << "at ordinary priority";
    if (geteuid() != 0) GTEST_SKIP() << "needs the privilege to grant SCHED_FIFO";
    EXPECT_EQ(FailuresInChild([] {
                  int failures = 0;
                  RaiseAsTheReportDoes(failures);
                  return failures + SleepsEndedEarly();
              }),
              0)
        << "under SCHED_FIFO";
}

TEST(LinuxPriority, RootGetsFifoFiftyThatChildrenDoNotInherit) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the privilege to grant SCHED_FIFO";
    EXPECT_EQ(FailuresInChild([] {
                  int failures = 0;
                  RaiseAsTheReportDoes(failures);
                  sched_param param{};
                  sched_getparam(0, &param);
                  failures += (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_FIFO;
                  failures += param.sched_priority != 50;
                  failures += PolicyOfChild() != SCHED_OTHER;
                  return failures;
              }),
              0);
}

TEST(LinuxPriority, RefusalIsSilentAndTheRunGoesOn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user";
    EXPECT_EQ(FailuresInChild([] {
                  const uid_t NOBODY = 65534;
                  if (setresgid(NOBODY, NOBODY, NOBODY) != 0) return 90;
                  if (setresuid(NOBODY, NOBODY, NOBODY) != 0) return 91;
                  int failures = 0;
                  RaiseAsTheReportDoes(failures);
                  failures += (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER;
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
                  failures += (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER;
                  return failures;
              }),
              0);
}

}  // namespace
