// The X11 RandR backend: the CRTC gamma of the output that shows the
// internal panel, on one X display.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display_color_backend.h"

namespace vexa::displays {

struct X11Display {
    std::string name;        // ":0"
    std::string xauthority;  // the cookie file; empty: none needed
    // For a cookie file named by another user's session: the only owner it
    // may have (a regular file, no symbolic link), so that the file a root
    // process reads and sends to that user's server is the user's own.
    std::optional<std::uint32_t> cookieOwner;
};

// Connects and finds the output: the one whose EDID property equals
// `panelEdid` (when given), else the first connected output named eDP*,
// LVDS* or DSI*. Null with `error` set when the server refuses the
// connection, has no RandR 1.2, or shows no such output. The connection of
// the process's previous backend to the same display is used again while
// the server has not closed it, and so is the output it found for the same
// panel while the server's configuration and that output's EDID are
// unchanged.
std::unique_ptr<DisplayColorBackend> openX11Backend(const X11Display& display,
                                                    const std::vector<std::uint8_t>& panelEdid,
                                                    std::string& error);

}  // namespace vexa::displays
