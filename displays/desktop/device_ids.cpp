/*
 * Builds the colord device id strings for one panel from its EDID identity and connector name. One
 * formatter joins vendor, model and serial, and the vendor lookup fed into it makes the variants.
 */
#include "device_ids.h"

#include <algorithm>

#include "colord/vendor_names.h"

namespace vexa::displays {

namespace {

std::string xrandrId(const std::optional<std::string>& vendor, const colord::PanelIdentity& id) {
    return "xrandr-" + (vendor ? *vendor + "-" : "") + id.model + "-" + id.serial;
}

}  // namespace

std::string mutterDeviceId(const DesktopPanel& panel) {
    const auto& id = panel.identity;
    return xrandrId(colord::hwdbVendorName(id.vendorCode).value_or(id.vendorCode), id);
}

std::vector<std::string> desktopDeviceIds(const DesktopPanel& panel) {
    const auto& id = panel.identity;
    std::vector<std::string> ids;
    for (std::string candidate :
         {mutterDeviceId(panel), xrandrId(colord::pnpIdsVendorName(id.vendorCode), id),
          xrandrId(std::nullopt, id), panel.connector}) {
        // A code that pnp.ids lacks makes the second and third candidates equal, so one of them is
        // dropped here.
        if (std::find(ids.begin(), ids.end(), candidate) == ids.end()) {
            ids.push_back(std::move(candidate));
        }
    }
    return ids;
}

}  // namespace vexa::displays
