#include "platform/linux/box_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/dialog_loader.h"
#include "platform/linux/verbose.h"

namespace {

// From the end of the measurement until the box's process says the box is up. It has readied
// everything but the dialog itself while the program measured, so the box comes within tens of
// milliseconds; the most a loaded machine was seen to need, the accessibility bus's bounded
// search running past the measurement included, is well under a second. Past this the box is
// taken for stuck, and the line printed.
constexpr int SHOWN_LIMIT_MS = 5000;

// The box's process's words to the program, each a line. "none": there is no box, and what
// there was to say about it is said on standard error already (or nothing was: no display).
constexpr char WORD_SHOWN[] = "shown";
constexpr char WORD_DISMISSED[] = "ok";
constexpr char WORD_NONE[] = "none";
constexpr size_t WORD_MAX_BYTES = 16;
// The caption and the text, each ended by a zero byte: far less than a pipe holds, so the
// program's write never waits.
constexpr size_t MESSAGE_MAX_BYTES = 4096;

pid_t boxProcess = -1;
int toBox = -1;     // the program's end of the pipe carrying the caption and the text
int fromBox = -1;   // the program's end of the pipe carrying the box's words (non-blocking)
int boxEnded = -1;  // readable once the box's process has ended (a pidfd); -1 where unsupported
std::string heard;  // what has come from the box's process and is not yet a whole word

int boxSays = -1;  // in the box's process: its end of the pipe carrying its words

long long NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// --- The box's process.

void Say(const char* word) {
    std::string line = std::string(word) + "\n";
    ssize_t written = write(boxSays, line.data(), line.size());  // a few bytes: whole or none
    (void)written;  // the program is gone: nobody to tell
}

void SayShown() {
    Say(WORD_SHOWN);
}

// Every descriptor but the standard three and the two pipe ends: what the program holds (the
// test runner's, a launcher's) is not the box's to keep open.
void CloseOtherDescriptors(int keepA, int keepB) {
    int low = keepA < keepB ? keepA : keepB, high = keepA < keepB ? keepB : keepA;
    close_range(STDERR_FILENO + 1, static_cast<unsigned>(low) - 1, 0);
    close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
    close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
}

// The caption and the text, as the program sends them once it has measured; false where the
// program ended or closed the pipe first.
bool ReadMessage(int fromProgram, std::string& caption, std::string& text) {
    char buffer[MESSAGE_MAX_BYTES];
    size_t length = 0;
    while (length < sizeof buffer) {
        ssize_t got = read(fromProgram, buffer + length, sizeof buffer - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<size_t>(got);
    }
    std::string message(buffer, length);
    size_t captionEnd = message.find('\0');
    size_t textEnd =
        captionEnd == std::string::npos ? captionEnd : message.find('\0', captionEnd + 1);
    if (textEnd == std::string::npos) return false;
    caption = message.substr(0, captionEnd);
    text = message.substr(captionEnd + 1, textEnd - captionEnd - 1);
    return true;
}

[[noreturn]] void RunBoxProcess(pid_t program, int fromProgram) {
    // Ends with the program, however the program ends: nobody would be waiting for the box.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != program) _exit(0);  // the program ended before that was in place
    CloseOtherDescriptors(fromProgram, boxSays);
    // Anything GTK or its libraries write for standard output goes with their other notes, not
    // into the report's output, which the program holds.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // Readies the dialog, GTK and the display while the program measures; where that fails,
    // the reason is on standard error already.
    if (!LoadDialogModule()) {
        Say(WORD_NONE);
        _exit(0);
    }
    std::string caption, text;
    if (!ReadMessage(fromProgram, caption, text)) _exit(0);
    TellVerboseNotes();  // the program has measured
    Say(ShowLoadedDialog(caption.c_str(), text.c_str(), SayShown) ? WORD_DISMISSED : WORD_NONE);
    _exit(0);
}

// --- The program's side.

enum class Heard { SHOWN, DISMISSED, NONE, ENDED, LATE, GARBLED };

Heard Classify(const std::string& word) {
    if (word == WORD_SHOWN) return Heard::SHOWN;
    if (word == WORD_DISMISSED) return Heard::DISMISSED;
    if (word == WORD_NONE) return Heard::NONE;
    return Heard::GARBLED;
}

// Takes in whatever the box's process has written so far; false once its end of the pipe is
// closed (it ended, and whatever it started and gave the pipe too).
bool TakeIn() {
    char buffer[WORD_MAX_BYTES];
    for (;;) {
        ssize_t got = read(fromBox, buffer, sizeof buffer);
        if (got > 0) {
            heard.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && errno == EAGAIN;
    }
}

// The box's process's next word, waited for until `deadlineMs` (NowMs's clock), or without a
// bound where it is negative. Its end counts as soon as the process has ended, whatever it
// started and left holding the pipe; what it said before it ended is read first.
Heard NextWord(long long deadlineMs) {
    for (;;) {
        size_t newline = heard.find('\n');
        if (newline != std::string::npos) {
            std::string word = heard.substr(0, newline);
            heard.erase(0, newline + 1);
            return Classify(word);
        }
        if (heard.size() > WORD_MAX_BYTES) return Heard::GARBLED;
        pollfd ready[2] = {{fromBox, POLLIN, 0}, {boxEnded, POLLIN, 0}};
        long long leftMs = deadlineMs < 0 ? -1 : deadlineMs - NowMs();
        if (deadlineMs >= 0 && leftMs < 0) leftMs = 0;
        int waited = poll(ready, boxEnded >= 0 ? 2 : 1, static_cast<int>(leftMs));
        if (waited < 0 && errno == EINTR) continue;
        if (waited < 0) return Heard::ENDED;
        if (waited == 0) return Heard::LATE;
        bool open = TakeIn();
        bool ended = !open || (boxEnded >= 0 && ready[1].revents != 0);
        if (ended && heard.find('\n') == std::string::npos) return Heard::ENDED;
    }
}

void EndBoxProcess() {
    // Gone already, in most cases. Not waited for: the program ends next, and a process
    // stuck in the kernel would hold the wait.
    kill(boxProcess, SIGKILL);
}

const char* WhyNotShown(Heard heard) {
    switch (heard) {
    case Heard::ENDED: return "its process ended before showing it";
    case Heard::LATE: return "its process did not show it in time";
    default: return "its process said something else than that it was shown";
    }
}

}  // namespace

bool StartBoxProcess() {
    int down[2] = {-1, -1}, up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
        SayNoBox(std::string("no pipe to its process: ") + strerror(errno));
        close(down[0]);  // where the first was made
        close(down[1]);
        return false;
    }
    pid_t program = getpid();
    pid_t child = fork();
    if (child == 0) {
        close(down[1]);
        close(up[0]);
        boxSays = up[1];
        RunBoxProcess(program, down[0]);
    }
    close(down[0]);
    close(up[1]);
    if (child < 0) {
        SayNoBox(std::string("its process could not be started: ") + strerror(errno));
        close(down[1]);
        close(up[0]);
        return false;
    }
    boxProcess = child;
    toBox = down[1];
    fromBox = up[0];
    fcntl(fromBox, F_SETFL, O_NONBLOCK);
    boxEnded = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    return true;
}

bool ShowInBoxProcess(const std::string& caption, const std::string& text) {
    long long shownBy = NowMs() + SHOWN_LIMIT_MS;
    signal(SIGPIPE, SIG_IGN);  // the box's process gone should fail the write, not the program
    std::string message = caption + '\0' + text + '\0';
    ssize_t written;
    do {
        written = write(toBox, message.data(), message.size());
    } while (written < 0 && errno == EINTR);
    close(toBox);  // the end of the message
    Heard first = NextWord(shownBy);
    if (first == Heard::NONE) {
        EndBoxProcess();
        return false;
    }
    if (first != Heard::SHOWN) {
        EndBoxProcess();
        SayNoBox(WhyNotShown(first));
        return false;
    }
    VerboseNote("box: shown %lld ms after the measurement", NowMs() - shownBy + SHOWN_LIMIT_MS);
    if (NextWord(-1) == Heard::DISMISSED) return true;
    EndBoxProcess();
    fprintf(stderr, "cpureport: printing the line, as the box went away without being "
                    "dismissed\n");
    return false;
}
