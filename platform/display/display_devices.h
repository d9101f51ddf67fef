// Display-device enumeration (EnumDisplayDevicesA) over the DRM tree:
// adapters are the DRM cards, an adapter's monitors its connected connectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::display {

// The fields of a display-device record the system reads.
struct DisplayDevice {
    std::string deviceName;    // "card0" for an adapter, "card0-eDP-1" for a monitor
    std::string deviceString;  // kernel driver name; "Generic PnP Monitor" for monitors
    std::string deviceId;      // monitors: "MONITOR\<PnP id>\<connector>"
};

// The PnP id used for a monitor whose EDID cannot name it.
inline constexpr const char* kDefaultMonitorId = "Default_Monitor";

// Adapter number `index` (0-based, cards in ascending order); nothing past the
// last one.
std::optional<DisplayDevice> enumDisplayAdapter(std::uint32_t index);

// Monitor number `index` of the adapter named `adapterName`; nothing past the
// last connected connector or for an unknown adapter.
std::optional<DisplayDevice> enumDisplayMonitor(const std::string& adapterName,
                                                std::uint32_t index);

// An adapter and its monitors, as enumDisplayAdapter and enumDisplayMonitor
// give them index by index.
struct DisplayAdapterDevices {
    DisplayDevice adapter;
    std::vector<DisplayDevice> monitors;
};

// Every adapter with its monitors, from one look at the DRM tree: for a
// caller that walks them all, which would otherwise list the tree again for
// each index.
std::vector<DisplayAdapterDevices> enumDisplayDevices();

}  // namespace vexa::display
