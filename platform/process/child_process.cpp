#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace vexa::process {
namespace {

// What the child needs, prepared before it starts: the child shares the
// parent's memory until its exec and may only make async-signal-safe calls.
struct PreparedLaunch {
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::optional<Account> account;
    std::vector<gid_t> groups;
};

// The same, as plain values the child reads without calling anything.
struct ChildSetup {
    char* const* argv;
    char* const* envp;
    bool changeIdentity;
    uid_t uid;
    gid_t gid;
    const gid_t* groups;
    std::size_t groupCount;
    int errorPipe;  // write end: the child's errno when it cannot run
};

// The child's own stack: it runs on it until the exec.
constexpr std::size_t kChildStackSize = 64 * 1024;

std::vector<char*> pointersTo(const std::vector<std::string>& items) {
    std::vector<char*> pointers;
    for (const auto& item : items) {
        pointers.push_back(const_cast<char*>(item.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The groups initgroups would give the account.
bool groupsOf(const Account& account, std::vector<gid_t>& groups) {
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
        groups.resize(static_cast<std::size_t>(count));
        const int capacity = count;
        if (getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return true;
        }
        if (count <= capacity) {
            count = capacity * 2;
        }
    }
    return false;
}

// The child's code runs on memory the sanitizers do not know as a stack, and
// makes its system calls itself: the library's wrappers may be intercepted,
// and those that change an identity would change every thread of the parent,
// whose memory the child shares until its exec.
#define VEXA_CHILD_CODE __attribute__((no_sanitize("address"), no_sanitize("undefined")))

[[noreturn]] VEXA_CHILD_CODE void failChild(int errorPipe) {
    const int err = errno;
    syscall(SYS_write, errorPipe, &err, sizeof err);
    syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// The kernel's own layout of a signal action.
struct KernelSignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

// In the child: signals, streams, descriptors, directory, identity, program.
VEXA_CHILD_CODE int runChild(void* argument) {
    const ChildSetup& setup = *static_cast<const ChildSetup*>(argument);
    const int errorPipe = setup.errorPipe;
    // Every signal arrives blocked (see startChild): no handler of the
    // parent's runs here before the dispositions are the defaults.
    const KernelSignalAction defaults{SIG_DFL, 0, nullptr, 0};
    for (int number = 1; number < NSIG; ++number) {
        syscall(SYS_rt_sigaction, number, &defaults, nullptr, sizeof defaults.mask);
    }
    const std::uint64_t none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);

    const long null = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR, 0);
    if (null < 0) {
        failChild(errorPipe);
    }
    for (int stream = 0; stream < 3; ++stream) {
        if (syscall(SYS_dup2, null, stream) < 0) {
            failChild(errorPipe);
        }
    }
    // Every other descriptor but the error pipe, which closes at the exec.
    if (errorPipe > 3) {
        syscall(SYS_close_range, 3, static_cast<unsigned>(errorPipe - 1), 0);
    }
    syscall(SYS_close_range, static_cast<unsigned>(errorPipe + 1), UINT_MAX, 0);
    if (syscall(SYS_chdir, "/") != 0) {
        failChild(errorPipe);
    }
    if (setup.changeIdentity &&
        (syscall(SYS_setgroups, setup.groupCount, setup.groups) != 0 ||
         syscall(SYS_setgid, setup.gid) != 0 || syscall(SYS_setuid, setup.uid) != 0)) {
        failChild(errorPipe);
    }
    syscall(SYS_execve, setup.argv[0], setup.argv, setup.envp);
    failChild(errorPipe);
}

// Starts the child on its own stack, the calling thread suspended until the
// child has run its exec or ended (as vfork): the parent's memory is not
// copied. -1 with errno set when it cannot start.
pid_t startChild(ChildSetup& setup) {
    void* stack = mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        return -1;
    }
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = clone(runChild, static_cast<char*>(stack) + kChildStackSize,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    munmap(stack, kChildStackSize);
    errno = err;
    return child;
}

}  // namespace

DWORD startProcess(const LaunchRequest& request, pid_t& pid) {
    if (request.argv.empty() || request.argv[0].empty()) {
        return win32::ERROR_FILE_NOT_FOUND;
    }
    PreparedLaunch launch{
        pointersTo(request.argv), pointersTo(request.environment), request.account, {}};
    if (launch.account && !groupsOf(*launch.account, launch.groups)) {
        return win32::ERROR_NOT_ENOUGH_MEMORY;
    }
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        return win32::lastErrorFromErrno();
    }
    // A service may run with its standard streams closed: keep the pipe's
    // write end clear of the three descriptors the child replaces.
    if (errorPipe[1] < 3) {
        const int moved = fcntl(errorPipe[1], F_DUPFD_CLOEXEC, 3);
        const DWORD error = win32::lastErrorFromErrno();
        close(errorPipe[1]);
        if (moved < 0) {
            close(errorPipe[0]);
            return error;
        }
        errorPipe[1] = moved;
    }
    ChildSetup setup{launch.argv.data(),
                     launch.envp.data(),
                     launch.account.has_value(),
                     launch.account ? launch.account->uid : 0,
                     launch.account ? launch.account->gid : 0,
                     launch.groups.data(),
                     launch.groups.size(),
                     errorPipe[1]};
    const pid_t child = startChild(setup);
    if (child < 0) {
        const DWORD error = win32::lastErrorFromErrno();
        close(errorPipe[0]);
        close(errorPipe[1]);
        return error;
    }
    close(errorPipe[1]);
    int childErrno = 0;
    ssize_t got;
    do {
        got = read(errorPipe[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    if (got == 0) {
        pid = child;
        return win32::ERROR_SUCCESS;
    }
    waitForExit(child);
    return got == sizeof childErrno ? win32::errnoToWin32(childErrno)
                                    : win32::ERROR_INVALID_FUNCTION;
}

std::int32_t waitForExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return static_cast<std::int8_t>(WEXITSTATUS(status));
    }
    return 128 + WTERMSIG(status);
}

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& override : overrides) {
            replaced = replaced || nameOf(override) == nameOf(text);
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

}  // namespace vexa::process
