// Starting a program as a child process and waiting for its exit code.
//
// The child runs the program directly (never through a shell) with working
// directory "/", standard input, output and error on /dev/null, no other
// descriptor of the parent, the default signal mask and dispositions, and the
// environment it is given. When `account` names a user, the child takes that
// user's supplementary groups, group and user ID, in that order, before the
// program runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/win32_errors.h"

namespace vexa::process {

using win32::DWORD;

struct Account {
    uid_t uid;
    gid_t gid;
    std::string name;  // whose groups the child takes
};

struct LaunchRequest {
    std::vector<std::string> argv;         // argv[0] is the program's path
    std::vector<std::string> environment;  // "NAME=value" entries
    std::optional<Account> account;        // none: the caller's own identity
};

// Starts the child. ERROR_SUCCESS and the child's process ID, or the Win32
// code of why the program could not be started (the exec's failure included:
// the child reports it through a close-on-exec pipe, and has been reaped).
DWORD startProcess(const LaunchRequest& request, pid_t& pid);

// Waits for the child without time-out and reaps it. Its 8-bit exit status
// sign-extended to 32 bits (252 -> -4), as the child's own negative exit code
// would read on Windows; 128 + the signal number for a child ended by a
// signal; -1 when there is no such child to wait for.
std::int32_t waitForExit(pid_t pid);

// The calling process's environment as "NAME=value" entries, with `overrides`
// replacing entries of the same name and added when absent.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides);

}  // namespace vexa::process
