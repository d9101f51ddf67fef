/*
 * Starts a program with the environment of the session active on seat0. The command line is split
 * first, then the session and its user's account are looked up, and the result goes to
 * startProcess as one LaunchRequest. A failure before that call returns with nothing started.
 */
#include "session_launch.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "active_session.h"
#include "process/child_process.h"
#include "process/command_line.h"

namespace vexa::session {
namespace {

struct UserAccount {
    process::Account account;
    std::string home;
    std::string shell;
};

std::optional<UserAccount> accountOf(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles, say from 16384 to 32768 bytes,
    // until it does or has reached 1 MiB. An unknown uid or another error leaves found null.
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        return std::nullopt;
    }
    // The strings in entry point into buffer, which ends with this function, so home and shell are
    // copied.
    return UserAccount{{entry.pw_uid, entry.pw_gid, entry.pw_name}, entry.pw_dir, entry.pw_shell};
}

std::vector<std::string> sessionEnvironment(const ActiveSession& session, const UserAccount& user) {
    const std::string runtime = "/run/user/" + std::to_string(session.uid);
    std::vector<std::string> entries = {
        "HOME=" + user.home,
        "USER=" + user.account.name,
        "LOGNAME=" + user.account.name,
        "SHELL=" + user.shell,
        "XDG_RUNTIME_DIR=" + runtime,
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
        "XDG_SESSION_ID=" + session.id,
        "XDG_SESSION_TYPE=" + session.type,
    };
    if (!session.display.empty()) {
        entries.push_back("DISPLAY=" + session.display);
    }
    return process::environmentWith(entries);
}

}  // namespace

DWORD startInActiveSession(std::wstring_view commandLine, SessionIdentity identity, pid_t& pid) {
    process::LaunchRequest request;
    request.argv = process::splitCommandLine(commandLine);
    if (request.argv.empty()) {
        return win32::ERROR_FILE_NOT_FOUND;
    }
    const auto session = findActiveSession();
    if (!session) {
        return win32::ERROR_NO_TOKEN;
    }
    const auto user = accountOf(session->uid);
    if (!user) {
        return win32::ERROR_NO_TOKEN;
    }
    request.environment = sessionEnvironment(*session, *user);
    // For Root the account stays unset, while the environment still describes the session's user.
    if (identity == SessionIdentity::SessionUser) {
        request.account = user->account;
    }
    return process::startProcess(request, pid);
}

}  // namespace vexa::session
