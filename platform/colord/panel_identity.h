// What desktops read from a monitor's EDID to name it to colord: its vendor
// code, model and serial (the device ids are the desktop backend's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::colord {

struct PanelIdentity {
    std::string vendorCode;  // the three PnP letters, "AUO"
    std::string model;       // the monitor-name descriptor, else the product code "0x%04x"
    std::string serial;      // the serial descriptor, else the serial number "0x%08x"
    bool embedded = false;   // the laptop's own panel
    std::string connector;   // "eDP-1", when known
    std::vector<std::uint8_t> edid;
};

// Descriptor texts that are not plain printable ASCII count as absent, so a
// hostile EDID cannot put odd bytes into a device id. An EDID shorter than
// its base block gives an identity of the fallbacks over zero bytes.
PanelIdentity panelIdentity(const std::vector<std::uint8_t>& edid, bool embedded);

// The connected monitor whose EDID carries `pnpId` ("AUOB3ED"), card by card:
// embedded when its connector is an internal panel's. Nothing when no
// connected monitor has that id.
std::optional<PanelIdentity> connectedPanelIdentity(const std::string& pnpId);

}  // namespace vexa::colord
