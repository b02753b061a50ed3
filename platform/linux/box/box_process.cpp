#include "platform/linux/box/box_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/box/descendants.h"
#include "platform/linux/clock/clock.h"
#include "platform/linux/box/dialog_loader.h"
#include "platform/linux/scheduling/scheduling.h"
#include "platform/linux/text/verbose.h"

namespace {

// From the end of the measurement until the box's process says the box is up. It has readied
// everything but the box itself while the program measured, so the box follows at once; the
// bound leaves room for a loaded machine, and for the accessibility bus's bounded search running
// past the measurement. Past this the box is taken for stuck, and the line printed.
constexpr Nanoseconds SHOWN_LIMIT = 5 * SECOND;

// The longest word, "none" with the reason there is no box: one write a pipe takes whole.
// Anything longer without a newline is no word.
constexpr size_t WORD_MAX_BYTES = PIPE_BUF;
// The caption, the text and the note under it, each ended by a zero byte: far less than a
// pipe holds, so the program's write never waits.
constexpr size_t MESSAGE_MAX_BYTES = 4096;
// How long the end of the box's process, and of all it started, is waited for: a process
// stuck in the kernel must not hold the program's end.
constexpr Nanoseconds END_BOUND = SECOND;
// What the program ends the box's process for, before it ends by them itself, as a killed
// program does: the terminal's Ctrl+C and Ctrl+\, a hang-up, a plain kill.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr char OPEN_DESCRIPTORS[] = "/proc/self/fd";

// The box's process's words to the program, each a line of its own on a pipe: SHOWN, the box is
// on screen; DISMISSED, someone dismissed it; NONE, there is no box, with the reason where there
// is one (none for no display). The program says it when it prints: a reason the box's process
// wrote would stand untrue where the program was then killed, or failed, before printing.
enum class BoxWord { SHOWN, DISMISSED, NONE };

// Each word as it goes over the pipe, before its newline.
const char* WordText(BoxWord word) {
    switch (word) {
    case BoxWord::SHOWN: return "shown";
    case BoxWord::DISMISSED: return "ok";
    case BoxWord::NONE: return "none";
    }
    return "";
}

// --- The box's process.

// What the box's process is handed at the fork, its own from then on.
struct BoxSide {
    pid_t program = -1;      // its parent, which it ends with
    int fromProgram = -1;    // its end of the pipe carrying the caption and the text
    int toProgram = -1;      // its end of the pipe carrying its words
    int niceAtStart = 0;     // the nice value the program was started with
    sigset_t maskAtStart{};  // the signal mask the program was started with
};

// The pipe end OnPipeSignal watches: a signal handler is handed nothing else.
int hangUpWatched = -1;

// WHY, for NONE only: the reason there is no box, which the program says when it prints.
void Say(int toProgram, BoxWord word, const std::string& why = "") {
    std::string line = WordText(word);
    if (!why.empty()) line += " " + why.substr(0, WORD_MAX_BYTES - line.size() - 2);
    line += "\n";
    ssize_t written = write(toProgram, line.data(), line.size());  // PIPE_BUF: whole or none
    (void)written;  // the program is gone: nobody to tell
}

// Ends the box's process and all it started: the program is gone, and nobody waits for a box.
[[noreturn]] void EndItself() {
    EndChildren(END_BOUND, SparedChildren());
    if (getpgrp() == getpid()) kill(0, SIGKILL);  // its group, where it leads one
    _exit(0);
}

// SIGIO comes when the program's end of the pipe is closed, however the program ended, and
// again as PR_SET_PDEATHSIG's signal, which comes once the program's descriptors are closed:
// the hang-up ends the box's process, and all it started, where PR_SET_PDEATHSIG was refused
// (a filter) or where it would have ended the process alone (SIGKILL).
void OnPipeSignal(int) {
    pollfd end = {hangUpWatched, 0, 0};  // asks for nothing: only an error or a hang-up wakes it
    if (poll(&end, 1, 0) == 1 && (end.revents & (POLLERR | POLLHUP)) != 0) EndItself();
}

void WatchForHangUp(int toProgram) {
    hangUpWatched = toProgram;
    struct sigaction hangUp {};
    hangUp.sa_handler = OnPipeSignal;
    hangUp.sa_flags = SA_RESTART;
    sigemptyset(&hangUp.sa_mask);
    sigaction(SIGIO, &hangUp, nullptr);
    sigset_t hangUpOnly;  // let in, whatever mask the program was started with
    sigemptyset(&hangUpOnly);
    sigaddset(&hangUpOnly, SIGIO);
    sigprocmask(SIG_UNBLOCK, &hangUpOnly, nullptr);
    fcntl(toProgram, F_SETOWN, getpid());
    fcntl(toProgram, F_SETFL, fcntl(toProgram, F_GETFL) | O_ASYNC);
    OnPipeSignal(SIGIO);  // where the program ended before the watch was set
}

// The dialog module's call once the box is on screen.
void SayShown(void* side) {
    Say(static_cast<BoxSide*>(side)->toProgram, BoxWord::SHOWN);
}

// Closes every descriptor from `first` to `last`, where there are any; false where the kernel
// refused (close_range is from Linux 5.9, and a filter may refuse it).
bool CloseRange(unsigned first, unsigned last) {
    return first > last || close_range(first, last, 0) == 0;
}

// Where close_range is refused: those that are open, one at a time, or where /proc cannot
// say, every number up to the limit.
void CloseOthersOneByOne(int keepA, int keepB) {
    std::vector<int> open;
    if (DIR* folder = opendir(OPEN_DESCRIPTORS)) {
        while (dirent* entry = readdir(folder)) {
            int descriptor = atoi(entry->d_name);  // 0 for "." and ".."
            if (descriptor > STDERR_FILENO && descriptor != dirfd(folder)) {
                open.push_back(descriptor);
            }
        }
        closedir(folder);
    } else {
        for (long descriptor = STDERR_FILENO + 1; descriptor < sysconf(_SC_OPEN_MAX);
             ++descriptor) {
            open.push_back(static_cast<int>(descriptor));
        }
    }
    for (int descriptor : open) {
        if (descriptor != keepA && descriptor != keepB) close(descriptor);
    }
}

// Every descriptor but the standard three and the two pipe ends: what the program holds (the
// test runner's, a launcher's) is not the box's to keep open.
void CloseOtherDescriptors(int keepA, int keepB) {
    auto low = static_cast<unsigned>(keepA < keepB ? keepA : keepB);
    auto high = static_cast<unsigned>(keepA < keepB ? keepB : keepA);
    if (CloseRange(STDERR_FILENO + 1, low - 1) && CloseRange(low + 1, high - 1) &&
        CloseRange(high + 1, ~0U)) {
        return;
    }
    CloseOthersOneByOne(keepA, keepB);
}

// The caption, the text and the note under it, as the program sends them once it has measured;
// false where the program ended or closed the pipe first.
bool ReadMessage(int fromProgram, std::string& caption, std::string& text, std::string& note) {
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
    size_t noteEnd = textEnd == std::string::npos ? textEnd : message.find('\0', textEnd + 1);
    if (noteEnd == std::string::npos) return false;
    caption = message.substr(0, captionEnd);
    text = message.substr(captionEnd + 1, textEnd - captionEnd - 1);
    note = message.substr(textEnd + 1, noteEnd - textEnd - 1);
    return true;
}

// Where the box's process cannot leave a real-time policy, it would compete with the program
// at its level, or above it, and starve it on a busy processor.
[[noreturn]] void GiveUpRealtime(int toProgram) {
    Say(toProgram, BoxWord::NONE,
        NoBox(std::string("its process could not leave the real-time scheduling it was started "
                          "with: ") + strerror(errno)));
    _exit(0);
}

[[noreturn]] void RunBoxProcess(BoxSide side) {
    // First of all, before it runs long enough to hold the processor from the program or meet
    // an RLIMIT_RTTIME (which counts from the fork, and only under a real-time policy): the
    // box is ordinary work, whatever the program was started with (chrt).
    if (!TakeOrdinaryScheduling(side.niceAtStart)) GiveUpRealtime(side.toProgram);
    setpgid(0, 0);  // as the program does, whichever comes first
    signal(SIGCHLD, SIG_DFL);  // GLib's own waits for its children expect it
    signal(SIGPIPE, SIG_DFL);  // ignored by the program, for its own writes: not the box's
    sigprocmask(SIG_SETMASK, &side.maskAtStart, nullptr);
    // Out of the terminal's foreground group, a write to it would stop the process where
    // the terminal says so (stty tostop).
    signal(SIGTTOU, SIG_IGN);
    // Ends with the program, however the program ends: nobody would be waiting for the box.
    // It ends what it started with it, which what left its group hands over to it.
    BecomeSubreaper();
    WatchForHangUp(side.toProgram);
    prctl(PR_SET_PDEATHSIG, SIGIO);
    if (getppid() != side.program) _exit(0);  // the program ended before that was in place
    CloseOtherDescriptors(side.fromProgram, side.toProgram);
    // Anything GTK or its libraries write for standard output goes with their other notes, not
    // into the report's output, which the program holds.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // Readies the box, GTK and the display while the program measures; where that fails,
    // the reason is on standard error already.
    std::string why;
    LoadedDialog dialog = LoadDialogModule(&why);
    if (dialog.show == nullptr) {
        Say(side.toProgram, BoxWord::NONE, why);
        _exit(0);
    }
    std::string caption, text, note;
    if (!ReadMessage(side.fromProgram, caption, text, note)) EndItself();
    TellVerboseNotes();  // the program has measured
    bool dismissed = dialog.show(dialog.box, caption.c_str(), text.c_str(), note.c_str(),
                                 SayShown, &side);
    Say(side.toProgram, dismissed ? BoxWord::DISMISSED : BoxWord::NONE);
    _exit(0);
}

// --- The program's side.

// What the program heard from the box's process: one of its words, or, in their place, its
// end, no word in time, or a line that is no word.
// UNWATCHED: the kernel refused the wait for it (a filter), so its end could not be told.
enum class Heard { SHOWN, DISMISSED, NONE, ENDED, LATE, GARBLED, UNWATCHED };

// What the program has heard from the box's process so far, while it waits for its words.
struct Listening {
    std::string unfinished;  // what has come from the box's process and is not yet a whole word
    int unwatched = 0;  // the errno of a wait the kernel refused, once one was
    const char* unwatchedBy = "";  // that wait's system call
};

// NONE's reason, where it gave one, goes to `why`.
Heard Classify(const std::string& line, std::string* why) {
    if (line == WordText(BoxWord::SHOWN)) return Heard::SHOWN;
    if (line == WordText(BoxWord::DISMISSED)) return Heard::DISMISSED;
    std::string none = WordText(BoxWord::NONE);
    if (line.compare(0, none.size(), none) == 0) {
        if (line.size() == none.size()) return Heard::NONE;
        if (line[none.size()] != ' ') return Heard::GARBLED;
        *why = line.substr(none.size() + 1);
        return Heard::NONE;
    }
    return Heard::GARBLED;
}

// Notes the first wait the kernel refused.
Heard Unwatched(Listening& heard, const char* call) {
    if (heard.unwatched == 0) {
        heard.unwatched = errno;
        heard.unwatchedBy = call;
    }
    return Heard::UNWATCHED;
}

// Appends to `unfinished` whatever the box's process has written so far; false once its end of
// the pipe is closed (it ended, and whatever it started and gave the pipe too).
bool ReadWrittenSoFar(int fromBox, std::string& unfinished) {
    char buffer[WORD_MAX_BYTES];
    for (;;) {
        ssize_t got = read(fromBox, buffer, sizeof buffer);
        if (got > 0) {
            unfinished.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && errno == EAGAIN;
    }
}

// Whether the box's process has ended. It is left unreaped: its process group, which what it
// started may still be in, stays the program's to end. Where the kernel refuses to say (a
// filter on waitid), the wait is noted as refused and the process taken for ended: nothing
// else would tell its end.
bool BoxProcessEnded(pid_t pid, Listening& heard) {
    siginfo_t ended{};
    int asked = waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT);
    if (asked != 0 && errno != ECHILD) Unwatched(heard, "waitid");
    return asked != 0 || ended.si_pid != 0;  // si_pid stays 0 while it runs
}

// The box's process's next word, waited for until `deadline` (MonotonicNs's), or without a
// bound where it is negative. Its end counts as soon as the process has ended, whatever it
// started and left holding the pipe; what it said before it ended is read first. NONE's
// reason, where it gave one, goes to `why`.
Heard NextWord(const BoxProcess& box, Listening& heard, Nanoseconds deadline, std::string* why) {
    for (;;) {
        size_t newline = heard.unfinished.find('\n');
        if (newline != std::string::npos) {
            std::string line = heard.unfinished.substr(0, newline);
            heard.unfinished.erase(0, newline + 1);
            return Classify(line, why);
        }
        bool ended = BoxProcessEnded(box.pid, heard);
        // After: what it wrote before it ended is in the pipe.
        bool open = ReadWrittenSoFar(box.fromBox, heard.unfinished);
        if (heard.unfinished.find('\n') != std::string::npos) continue;
        if (heard.unwatched != 0) return Heard::UNWATCHED;
        // Before the wait: a process that says no more would otherwise hold it for good.
        if (heard.unfinished.size() > WORD_MAX_BYTES) return Heard::GARBLED;
        if (ended || !open) return Heard::ENDED;
        pollfd ready = {box.fromBox, POLLIN, 0};
        timespec left{};
        if (deadline >= 0) {
            Nanoseconds leftNs = deadline - MonotonicNs();
            left = AsTimespec(leftNs > 0 ? leftNs : 0);
        }
        // SIGCHLD, held back until here, ends the wait (EINTR) whenever the process has ended.
        int waited = ppoll(&ready, 1, deadline >= 0 ? &left : nullptr, &box.waitMask);
        if (waited < 0 && errno != EINTR) return Unwatched(heard, "ppoll");
        if (waited == 0) return Heard::LATE;
    }
}

// The box's process `pid` and all it started, what left its group too, which its end hands over
// to the program. Gone already, in most cases. Waited for within a bound only: the program ends
// next, and a process stuck in the kernel would hold the wait. Safe in a signal handler.
void EndProcessAndChildren(pid_t pid, const SparedChildren& spared) {
    if (pid > 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);  // where it could not lead a group of its own
    }
    EndChildren(END_BOUND, spared);
}

// Whom EndByKill ends, copied from the handle: a signal handler is handed nothing else.
struct {
    pid_t pid = -1;
    SparedChildren spared;
} endOnKill;

// Ends `box`'s process and all it started, once: its id, once reaped, may go to another
// process, which EndByKill must then not reach.
void EndBoxProcess(const BoxProcess& box) {
    endOnKill.pid = -1;
    EndProcessAndChildren(box.pid, box.spared);
}

// The wait the kernel refused, and why.
std::string RefusedWait(const Listening& heard) {
    return std::string(heard.unwatchedBy) + ": " + strerror(heard.unwatched);
}

std::string WhyNotShown(Heard first, const Listening& heard) {
    switch (first) {
    case Heard::ENDED: return "its process ended before showing it";
    case Heard::LATE: return "its process did not show it in time";
    case Heard::UNWATCHED:
        return "its process could not be watched: " + RefusedWait(heard);
    default: return "its process said something else than that it was shown";
    }
}

// Killed while the box's process runs: that process and all it started are ended first, then
// the program ends by the same signal, as a killed program does (its status says so).
void EndByKill(int signalNumber) {
    pid_t pid = endOnKill.pid;
    endOnKill.pid = -1;
    EndProcessAndChildren(pid, endOnKill.spared);
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);  // where it was caught again in between
}

// A signal the program was started ignoring (nohup's SIGHUP, a background job's SIGINT) stays
// ignored, as the shell asked.
void EndBoxProcessOnKill(const BoxProcess& box) {
    endOnKill.pid = box.pid;
    endOnKill.spared = box.spared;
    for (int signalNumber : ENDING_SIGNALS) {
        struct sigaction before {};
        sigaction(signalNumber, nullptr, &before);
        if (before.sa_handler == SIG_IGN) continue;
        struct sigaction ending {};
        ending.sa_handler = EndByKill;
        sigfillset(&ending.sa_mask);  // one at a time, and never beside SIGCHLD's
        sigaction(signalNumber, &ending, nullptr);
    }
}

// SIGCHLD's handler, only so that its coming interrupts the wait for the box's words (ppoll's
// EINTR), the one place it is let in: at its default it would be discarded, waking nothing.
void InterruptWaitForWords(int) {}

BoxProcess NoBoxProcess(const std::string& why) {
    BoxProcess none;
    none.whyNone = NoBox(why);
    return none;
}

}  // namespace

BoxProcess StartBoxProcess() {
    int down[2] = {-1, -1}, up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
        BoxProcess none = NoBoxProcess(std::string("no pipe to its process: ") + strerror(errno));
        close(down[0]);  // where the first was made
        close(down[1]);
        return none;
    }
    BoxSide side;
    side.niceAtStart = CurrentThreadScheduling().nice;
    ResetChildrenOnFork();  // where refused, fork says so
    struct sigaction childEnded {};
    childEnded.sa_handler = InterruptWaitForWords;
    childEnded.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    sigemptyset(&childEnded.sa_mask);
    sigaction(SIGCHLD, &childEnded, nullptr);
    // SIGCHLD is held back from now on, and let in only while the program waits for the box's
    // words: its arrival then ends the wait, however many processes keep the pipe open. Kernels
    // before 5.3 have no pidfd to wait on instead, and filters may refuse one.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGCHLD);
    sigprocmask(SIG_BLOCK, &held, &side.maskAtStart);
    BoxProcess box;
    box.waitMask = side.maskAtStart;
    sigdelset(&box.waitMask, SIGCHLD);
    side.program = getpid();
    box.spared = ChildrenNow();
    BecomeSubreaper();  // what the box's process leaves behind comes back to the program to end
    pid_t child = fork();
    if (child == 0) {
        close(down[1]);
        close(up[0]);
        side.fromProgram = down[0];
        side.toProgram = up[1];
        RunBoxProcess(side);
    }
    close(down[0]);
    close(up[1]);
    if (child < 0) {
        BoxProcess none =
            NoBoxProcess(std::string("its process could not be started: ") + strerror(errno));
        close(down[1]);
        close(up[0]);
        return none;
    }
    setpgid(child, child);
    box.pid = child;
    box.toBox = down[1];
    box.fromBox = up[0];
    fcntl(box.fromBox, F_SETFL, O_NONBLOCK);
    EndBoxProcessOnKill(box);
    return box;
}

bool ShowInBoxProcess(const BoxProcess& box, const std::string& caption, const std::string& text,
                      const std::string& note, std::string* whyNot) {
    Nanoseconds measuredAt = MonotonicNs();
    std::string message = caption + '\0' + text + '\0' + note + '\0';
    ssize_t written;
    do {
        written = write(box.toBox, message.data(), message.size());
    } while (written < 0 && errno == EINTR);
    close(box.toBox);  // the end of the message
    Listening heard;
    std::string why;
    Heard first = NextWord(box, heard, measuredAt + SHOWN_LIMIT, &why);
    if (first == Heard::SHOWN) {
        VerboseNote("box: shown %lld ms after the measurement",
                    static_cast<long long>((MonotonicNs() - measuredAt) / MILLISECOND));
    }
    Heard last = first == Heard::SHOWN ? NextWord(box, heard, -1, &why) : first;
    EndBoxProcess(box);  // dismissed or not, nothing it started may outlast the box
    if (first == Heard::NONE) {
        *whyNot = why;  // empty where there was nothing to say (no display)
        return false;
    }
    if (first != Heard::SHOWN) {
        *whyNot = NoBox(WhyNotShown(first, heard));
        return false;
    }
    if (last == Heard::DISMISSED) return true;
    *whyNot = last == Heard::GARBLED
                  ? "the box's process said something else than that it was dismissed"
              : last == Heard::UNWATCHED
                  ? "the box's process could not be watched: " + RefusedWait(heard)
                  : "the box went away without being dismissed";
    return false;
}
