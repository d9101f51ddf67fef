/*
 * Extends the session found by findActiveSession with the X cookie path, taken from XAUTHORITY in
 * the session leader's environment.
 */
#include "graphical_session.h"

#include <fstream>
#include <iterator>

#include "active_session.h"
#include "sysroot/system_root.h"

namespace vexa::session {

namespace {

// One variable from a process's NUL-separated environment.
std::string environmentValue(std::uint32_t pid, const std::string& name) {
    std::ifstream file(underSystemRoot("/proc/" + std::to_string(pid) + "/environ"),
                       std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), {}};
    const std::string key = name + "=";
    for (std::size_t start = 0; start < all.size();) {
        // The last entry may lack its NUL; find then returns npos and min cuts the entry at the
        // end of the text.
        const std::size_t end = std::min(all.find('\0', start), all.size());
        // The key includes '=', so a longer variable name with the same beginning does not match.
        if (all.compare(start, key.size(), key) == 0) {
            return all.substr(start + key.size(), end - start - key.size());
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

std::optional<GraphicalSession> activeSeatSession(std::string& error) {
    auto active = findActiveSession(&error);
    if (!active) {
        return std::nullopt;
    }
    GraphicalSession session;
    session.id = std::move(active->id);
    session.type = std::move(active->type);
    session.display = std::move(active->display);
    session.user = active->uid;
    // Without a known leader, xauthority stays empty and the session is still returned.
    if (active->leader != 0) {
        session.xauthority = environmentValue(active->leader, "XAUTHORITY");
    }
    return session;
}

}  // namespace vexa::session
