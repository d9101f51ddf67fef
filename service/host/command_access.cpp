/*
 * Decides who may run a pipe command: commandGate looks up the command's access, and mayRunCommand
 * admits reads and root at once and compares anyone else with the active session's user.
 */
#include "command_access.h"

#include "session/active_session.h"

namespace tinto {

bool mayRunCommand(CommandAccess access, uid_t uid, const ActiveUserLookup& activeUser) {
    if (access == CommandAccess::Reads || uid == 0) {
        return true;
    }
    const std::optional<uid_t> active = activeUser();
    return active && *active == uid;
}

brenwick::BwCommandGate commandGate(CommandAccessTable table, ActiveUserLookup activeUser) {
    return [table, activeUser = std::move(activeUser)](uid_t uid, std::uint16_t commandIndex) {
        // The range check comes first, so an index beyond the table is refused without being
        // looked up.
        return commandIndex < table.size() && mayRunCommand(table[commandIndex], uid, activeUser);
    };
}

std::optional<uid_t> activeSessionUser() {
    const auto session = vexa::session::findActiveSession();
    if (!session) {
        return std::nullopt;
    }
    return static_cast<uid_t>(session->uid);
}

}  // namespace tinto
