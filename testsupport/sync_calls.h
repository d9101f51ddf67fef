// Catches the system calls that flush file data to disk (fsync, fdatasync,
// sync_file_range, syncfs, sync, msync) in a process, whoever makes them: a
// seccomp filter traps them in the kernel. Meant for a child process of a
// test (the filter cannot be removed again):
//
// - countSyncCalls() runs a body in a forked child and returns how many such
//   calls it made (each trapped call is counted and reported as succeeded);
// - a program exec'd under the filter has no handler, so its first such call
//   ends it with SIGSYS.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace vexa::testsupport {

inline std::atomic<int>& trappedSyncCalls() {
    static std::atomic<int> count{0};
    return count;
}

// Counts the trapped call and lets it return 0, as a successful flush would.
inline void onTrappedSyncCall(int, siginfo_t*, void* context) {
    ++trappedSyncCalls();
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = 0;
}

// Installs the filter on the calling process (and everything it execs).
// False when the kernel refused it.
inline bool trapSyncCalls() {
    struct sigaction action {};
    action.sa_sigaction = onTrappedSyncCall;
    action.sa_flags = SA_SIGINFO;
    if (::sigaction(SIGSYS, &action, nullptr) != 0) {
        return false;
    }
    constexpr unsigned kSyncCalls[] = {SYS_fsync,  SYS_fdatasync, SYS_sync_file_range,
                                       SYS_syncfs, SYS_sync,      SYS_msync};
    constexpr unsigned kCount = sizeof kSyncCalls / sizeof kSyncCalls[0];
    sock_filter program[4 + 2 * kCount + 1] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    unsigned at = 4;
    for (unsigned call : kSyncCalls) {
        program[at++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1);
        program[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP);
    }
    program[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    sock_fprog filter{static_cast<unsigned short>(at), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// Runs `setUp` and then `body` in a forked child and returns the number of
// flushing calls `body` made; -1 when the child could not be set up or did not
// finish normally, -2 when `setUp` or `body` returned false.
template <typename SetUp, typename Body>
int countSyncCalls(SetUp setUp, Body body) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        int count = -1;
        if (trapSyncCalls()) {
            count = -2;
            if (setUp()) {
                trappedSyncCalls() = 0;
                count = body() ? trappedSyncCalls().load() : -2;
            }
        }
        const ssize_t written = ::write(channel[1], &count, sizeof count);
        ::_exit(written == sizeof count ? 0 : 1);
    }
    ::close(channel[1]);
    int count = -1;
    if (child < 0 || ::read(channel[0], &count, sizeof count) != sizeof count) {
        count = -1;
    }
    ::close(channel[0]);
    int status = 0;
    if (child > 0) {
        ::waitpid(child, &status, 0);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? count : -1;
}

}  // namespace vexa::testsupport

namespace vexa::testsupport {

template <typename Body>
int countSyncCalls(Body body) {
    return countSyncCalls([] { return true; }, body);
}

}  // namespace vexa::testsupport
