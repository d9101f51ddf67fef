/*
 * Decides whether a colord device stands for the given panel, and whether it carries the marker
 * key of the system's own devices. The panel test tries the EDID checksum first, then the EDID
 * fields, then the device id.
 */
#include "device_matching.h"

#include <algorithm>
#include <cctype>

#include "colord/vendor_names.h"
#include "device_ids.h"

namespace vexa::displays {

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "Sharp" against "Sharp Corporation", "AU Optronics" against "AUO", in any
// letter case.
bool vendorsAgree(const std::string& shown, const std::string& known) {
    const std::string a = lowered(shown), b = lowered(known);
    // rfind from position 0 tests for a prefix only, here in both directions, so it does not
    // matter which name is the shorter.
    return a.rfind(b, 0) == 0 || b.rfind(a, 0) == 0;
}

bool vendorMatches(const std::string& vendor, const colord::PanelIdentity& identity) {
    if (vendor.empty() || vendorsAgree(vendor, identity.vendorCode)) {
        return true;
    }
    for (const auto& name : {colord::hwdbVendorName(identity.vendorCode),
                             colord::pnpIdsVendorName(identity.vendorCode)}) {
        if (name && vendorsAgree(vendor, *name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isOwnDevice(const colord::ColordDevice& device) {
    return device.metadata.count(kOwnDeviceMetadata) != 0;
}

bool isPanelDevice(const colord::ColordDevice& device, const DesktopPanel& panel) {
    if (device.kind != "display") {
        return false;
    }
    // A checksum settles the matter either way: on a mismatch, model, serial and id are not tried.
    // Only the device's side is lowercased, so panel.edidMd5 has to be lowercase already.
    if (const auto md5 = device.metadata.find("OutputEdidMd5"); md5 != device.metadata.end()) {
        return lowered(md5->second) == panel.edidMd5;
    }
    const auto& identity = panel.identity;
    if (!device.model.empty() && device.model == identity.model &&
        device.serial == identity.serial && vendorMatches(device.vendor, identity)) {
        return true;
    }
    // Has to come before the id list, which also contains the connector name and would accept the
    // device without looking at embedded.
    if (device.id == panel.connector) {
        return device.embedded;
    }
    const auto ids = desktopDeviceIds(panel);
    return std::find(ids.begin(), ids.end(), device.id) != ids.end();
}

}  // namespace vexa::displays
