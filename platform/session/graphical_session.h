// The desktop session on the machine's own screen: logind's active session
// of seat0, its X display and the cookie file its programs use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexa::session {

struct GraphicalSession {
    std::string id;          // logind's session id
    std::string type;        // "x11", "wayland", "tty", ...
    std::string display;     // X display (":0"), empty when the session has none
    std::string xauthority;  // XAUTHORITY of the session leader, empty when unknown
    std::uint32_t user = 0;  // the session's user id
};

// Asks logind on the system bus ($DBUS_SYSTEM_BUS_ADDRESS) for seat0's
// active session; XAUTHORITY comes from R/proc/<leader>/environ. Nothing,
// with `error` set, when the bus or logind cannot be reached or nobody is
// on seat0.
std::optional<GraphicalSession> activeSeatSession(std::string& error);

}  // namespace vexa::session
