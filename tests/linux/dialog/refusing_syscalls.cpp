// Runs a command with some system calls refused, as a kernel older than they are, or a
// container's seccomp filter, refuses them: each fails with ENOSYS (PR_SET_PDEATHSIG with
// EPERM, as a container's default filter answers), for the command and every process it starts.
// Usage: refusing_syscalls NAME[,NAME...] COMMAND [ARGUMENT...], NAME pidfd_open, close_range,
// waitid, ppoll, sched_setattr, or PR_SET_PDEATHSIG (prctl with that option only, as a filter
// may refuse it).
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A call refused whatever its first argument, or only where that is `option`.
constexpr int ANY_OPTION = -1;
struct NamedCall {
    const char* name;
    unsigned number;
    int option;
};
constexpr NamedCall REFUSABLE[] = {{"pidfd_open", SYS_pidfd_open, ANY_OPTION},
                                   {"close_range", SYS_close_range, ANY_OPTION},
                                   {"waitid", SYS_waitid, ANY_OPTION},
                                   {"ppoll", SYS_ppoll, ANY_OPTION},
                                   {"sched_setattr", SYS_sched_setattr, ANY_OPTION},
                                   {"PR_SET_PDEATHSIG", SYS_prctl, PR_SET_PDEATHSIG}};

// With the call's number in the accumulator, and left there for the next.
bool AddRefusal(std::vector<sock_filter>& filter, const std::string& name) {
    for (const NamedCall& call : REFUSABLE) {
        if (name != call.name) continue;
        if (call.option == ANY_OPTION) {
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.number, 0, 1));
            filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
            return true;
        }
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.number, 0, 4));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                  static_cast<unsigned>(call.option), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        return true;
    }
    return false;
}

// Where the kernel sets no filter: the rows that need one are skipped, where any other failure
// fails them (box_process_test.sh's refusing_prefix).
constexpr int NO_FILTER_STATUS = 3;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: refusing_syscalls NAME[,NAME...] COMMAND [ARGUMENT...]\n");
        return 2;
    }
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),  // another ABI's numbers: not judged
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    std::istringstream names(argv[1]);
    for (std::string name; std::getline(names, name, ',');) {
        if (!AddRefusal(filter, name)) {
            fprintf(stderr, "refusing_syscalls: no such call known here: %s\n", name.c_str());
            return 2;
        }
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        fprintf(stderr, "refusing_syscalls: no seccomp filter: %s\n", strerror(errno));
        return NO_FILTER_STATUS;
    }
    execvp(argv[2], argv + 2);
    fprintf(stderr, "refusing_syscalls: %s: %s\n", argv[2], strerror(errno));
    return 127;
}
