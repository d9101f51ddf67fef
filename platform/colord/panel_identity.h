// How desktops name a panel to colord: the EDID's vendor, model and serial,
// joined into an "xrandr-<vendor>-<model>-<serial>" device id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::colord {

struct PanelIdentity {
    std::string vendorCode;  // the three PnP letters, "AUO"
    std::string vendorName;  // from the PnP id table when it knows the code, else the code
    std::string model;       // the monitor-name descriptor, else the product code "0x%04x"
    std::string serial;      // the serial descriptor, else the serial number "0x%08x"
    bool embedded = false;   // the laptop's own panel

    // "xrandr-<vendor name>-<model>-<serial>", as GNOME and KDE form it.
    std::string deviceId() const;
};

// Descriptor texts that are not plain printable ASCII count as absent, so a
// hostile EDID cannot put odd bytes into a device id. An EDID shorter than
// its base block gives an identity of the fallbacks over zero bytes.
PanelIdentity panelIdentity(const std::vector<std::uint8_t>& edid, bool embedded);

// The connected monitor whose EDID carries `pnpId` ("AUOB3ED"), card by card:
// embedded when its connector is an internal panel's. Nothing when no
// connected monitor has that id.
std::optional<PanelIdentity> connectedPanelIdentity(const std::string& pnpId);

// The vendor name for a PnP code from the hwdata table at `pnpIdsPath`
// ("AUO\tAU Optronics" lines); the code itself when the table lacks it.
std::string pnpVendorName(const std::string& code, const std::string& pnpIdsPath);

}  // namespace vexa::colord
