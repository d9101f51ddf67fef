// The user session that is active at the machine's console, as logind
// (org.freedesktop.login1 on the system bus) reports it for seat0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexa::session {

struct ActiveSession {
    std::string id;            // logind's session id ("2", "c1")
    std::uint32_t uid;         // the session's user
    std::string type;          // "x11", "wayland", "tty", ...
    std::string display;       // the X11 display ("" when the session has none)
    std::uint32_t leader = 0;  // the process that leads the session (0: unknown)
};

// seat0's active session; nothing when the system bus or logind cannot be
// reached, seat0 is unknown, or nobody is active there, with `why` (when
// given) saying which.
std::optional<ActiveSession> findActiveSession(std::string* why = nullptr);

}  // namespace vexa::session
