// Who may run each of the pipe's commands. Every local account but the
// anonymous one (refused when it connects) may read; commands that change the
// screen, the stored settings or the firmware copy are served to root and to
// the user of seat0's active session only, as asked of logind before each
// such command, so that a daemon's account or a user logged in from afar
// cannot change the colours in front of someone else.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "pipe_messages.h"
#include "pipe_server.h"

namespace tinto {

enum class CommandAccess {
    Changes,  // root and the active session's user (the default)
    Reads,    // open to every local user
};

using CommandAccessTable = std::array<CommandAccess, brenwick::kCommandCount>;

// The user of seat0's active session; none when nobody is active there or
// logind cannot tell.
using ActiveUserLookup = std::function<std::optional<uid_t>()>;

// The access of each of the service's commands, by command index (beside the
// handlers in command_processor.cpp).
CommandAccessTable colorCommandAccess();

// Whether `uid` may run a command of the given access.
bool mayRunCommand(CommandAccess access, uid_t uid, const ActiveUserLookup& activeUser);

// The pipe server's gate for `table`; `activeUser` is asked only for commands
// that change something and a client that is not root.
brenwick::BwCommandGate commandGate(CommandAccessTable table, ActiveUserLookup activeUser);

// seat0's active session's user, asked of logind on the system bus.
std::optional<uid_t> activeSessionUser();

}  // namespace tinto
