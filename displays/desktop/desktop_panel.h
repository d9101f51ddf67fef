// The internal panel as desktops describe it to colord: its connector, its
// EDID and what they read from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "colord/panel_identity.h"

namespace vexa::displays {

struct DesktopPanel {
    std::string connector;  // "eDP-1"
    std::vector<std::uint8_t> edid;
    colord::PanelIdentity identity;
    std::string edidMd5;  // lower-case hex, as OutputEdidMd5 holds it
};

DesktopPanel describePanel(const std::string& connector, const std::vector<std::uint8_t>& edid);

// The connected internal panel under R/sys/class/drm, or nothing with `why`.
std::optional<DesktopPanel> findDesktopPanel(std::string& why);

}  // namespace vexa::displays
