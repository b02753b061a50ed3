/*
 * Runs a test body in a forked child that an alarm kills after HANG_SECONDS, then reaps it and
 * reports how it ended. The result is an exit status with KILLED for any other ending, a bool, or
 * whether it exited 0 with its standard error captured through a pipe and any other ending
 * described.
 */
#include "tests/linux/lib/child_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int StatusOfChild(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        // Set in the child only: a hung body dies by SIGALRM instead of holding up the test.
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

namespace {

std::string HowItEnded(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (!WIFSIGNALED(status)) return "ended with wait status " + std::to_string(status);
    int signal = WTERMSIG(status);
    std::string how = "was killed by signal " + std::to_string(signal) + " (" +
                      strsignal(signal) + ")";
    // SIGALRM here is the alarm the child set, so the case hung.
    if (signal == SIGALRM) how += ": still running after " + std::to_string(HANG_SECONDS) + " s";
    return how;
}

}  // namespace

bool EndsInChild(const std::function<void()>& body, std::string& ending, std::string& errors) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        ending = std::string("not started: pipe: ") + strerror(errno);
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        ending = std::string("not started: fork: ") + strerror(errno);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return false;
    }
    if (child == 0) {
        alarm(HANG_SECONDS);
        close(pipeEnds[0]);
        // dup2 leaves fd 2 without O_CLOEXEC, so the pipe stays the standard error of anything the
        // body execs.
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[1]);
        body();
        // _exit skips stdio's flushing, so whatever is still buffered is written first.
        fflush(stderr);
        _exit(0);
    }
    // Until the parent drops its own write end, read would never see end-of-file.
    close(pipeEnds[1]);
    // Read to its end before waiting: a child whose words filled the pipe would wait on us.
    char buffer[512];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0) {
            errors.append(buffer, static_cast<size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ended) ending = HowItEnded(status);
    return ended;
}
