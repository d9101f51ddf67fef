// The kernel's view of the display hardware: DRM cards and their connectors
// under <root>/sys/class/drm, with each connector's status and EDID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::display {

struct DrmConnector {
    std::string dirName;  // "card0-eDP-1"
    std::string type;     // "eDP", "DP", "HDMI-A", ...: the name without card and index
    bool connected = false;
    std::vector<std::uint8_t> edid;  // empty when the kernel has none
};

struct DrmCard {
    std::string name;                      // "card0"
    std::string driver;                    // kernel driver name ("i915"), empty when unknown
    std::vector<DrmConnector> connectors;  // in name order
};

// Cards in ascending number order, each with its connectors in name order.
// A missing or unreadable tree gives no cards.
std::vector<DrmCard> listDrmCards();

// The Plug-and-Play identifier of an EDID (bytes 8 to 11: three letters and
// the product code in upper-case hexadecimal, e.g. "AUOB3ED"); nothing when
// the EDID is shorter than 12 bytes.
std::optional<std::string> edidPnpId(const std::vector<std::uint8_t>& edid);

}  // namespace vexa::display
