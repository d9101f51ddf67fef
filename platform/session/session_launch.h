// Starting a program in the active console session: as the session's user,
// or as root, with the session's environment (the desktop programs of a
// Windows service's CreateProcessAsUser).
#pragma once

#include <sys/types.h>

#include <string_view>

#include "win32/win32_errors.h"

namespace vexa::session {

using win32::DWORD;

enum class SessionIdentity {
    SessionUser,  // the user logged on at the console (groups, group, user)
    Root,         // the system's own identity on the user's desktop
};

// Splits the command line with the Windows rules and runs its first item
// with the rest as arguments, never through a shell (child_process.h). The
// environment is the caller's plus HOME, USER, LOGNAME, SHELL from the
// user's account entry, XDG_RUNTIME_DIR=/run/user/<uid>,
// DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/<uid>/bus, XDG_SESSION_ID,
// XDG_SESSION_TYPE and, when the session has one, DISPLAY, for both
// identities.
//
// ERROR_SUCCESS and the child's process ID; ERROR_NO_TOKEN when nobody is
// active at seat0 (or logind is not on the system bus) or the session's user
// has no account entry; ERROR_FILE_NOT_FOUND for a blank command line; the
// start's own failure otherwise.
DWORD startInActiveSession(std::wstring_view commandLine, SessionIdentity identity, pid_t& pid);

}  // namespace vexa::session
