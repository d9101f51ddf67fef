#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

namespace vexa::process {
namespace {

// What the child needs, prepared before the fork: between fork and exec the
// child of a multi-threaded parent may only make async-signal-safe calls.
struct PreparedLaunch {
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::optional<Account> account;
    std::vector<gid_t> groups;
};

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

[[noreturn]] void failChild(int errorPipe) {
    const int err = errno;
    [[maybe_unused]] const ssize_t written = write(errorPipe, &err, sizeof err);
    _exit(127);
}

// In the child: streams, descriptors, signals, directory, identity, program.
[[noreturn]] void runChild(const PreparedLaunch& launch, int errorPipe) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::signal(signal, SIG_DFL);
    }
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        failChild(errorPipe);
    }
    for (int stream = 0; stream < 3; ++stream) {
        if (dup2(null, stream) < 0) {
            failChild(errorPipe);
        }
    }
    // Every other descriptor but the error pipe, which closes at the exec.
    if (errorPipe > 3) {
        close_range(3, static_cast<unsigned>(errorPipe - 1), 0);
    }
    close_range(static_cast<unsigned>(errorPipe + 1), UINT_MAX, 0);
    if (chdir("/") != 0) {
        failChild(errorPipe);
    }
    if (launch.account) {
        if (setgroups(launch.groups.size(), launch.groups.data()) != 0 ||
            setgid(launch.account->gid) != 0 || setuid(launch.account->uid) != 0) {
            failChild(errorPipe);
        }
    }
    execve(launch.argv[0], launch.argv.data(), launch.envp.data());
    failChild(errorPipe);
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
    const pid_t child = fork();
    if (child < 0) {
        const DWORD error = win32::lastErrorFromErrno();
        close(errorPipe[0]);
        close(errorPipe[1]);
        return error;
    }
    if (child == 0) {
        close(errorPipe[0]);
        runChild(launch, errorPipe[1]);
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
