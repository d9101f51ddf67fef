/*
 * Turns the DRM card listing into display-device records, either one by index or all in one pass.
 * The index functions ask for the listing on each call, so an index can name another device after
 * a hotplug unless the thread holds a DrmTreeLook.
 */
#include "display_devices.h"

#include "drm_connectors.h"

namespace vexa::display {
namespace {

DisplayDevice monitorDevice(const DrmConnector& connector) {
    const std::string pnpId = edidPnpId(connector.edid).value_or(kDefaultMonitorId);
    return DisplayDevice{connector.dirName, "Generic PnP Monitor",
                         "MONITOR\\" + pnpId + "\\" + connector.dirName};
}

}  // namespace

std::optional<DisplayDevice> enumDisplayAdapter(std::uint32_t index) {
    const auto cards = listDrmCards();
    if (index >= cards.size()) {
        return std::nullopt;
    }
    return DisplayDevice{cards[index].name, cards[index].driver, {}};
}

std::optional<DisplayDevice> enumDisplayMonitor(const std::string& adapterName,
                                                std::uint32_t index) {
    for (const auto& card : listDrmCards()) {
        if (card.name != adapterName) {
            continue;
        }
        // Counts connected connectors only: with DP-1 unplugged and HDMI-A-1 and eDP-1 connected,
        // index 1 is eDP-1.
        std::uint32_t seen = 0;
        for (const auto& connector : card.connectors) {
            if (!connector.connected) {
                continue;
            }
            if (seen++ == index) {
                return monitorDevice(connector);
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<DisplayAdapterDevices> enumDisplayDevices() {
    std::vector<DisplayAdapterDevices> adapters;
    for (const auto& card : listDrmCards()) {
        // The reference is used only within this iteration, because the next emplace_back may move
        // the elements. A card with nothing connected stays listed with no monitors.
        DisplayAdapterDevices& adapter =
            adapters.emplace_back(DisplayAdapterDevices{{card.name, card.driver, {}}, {}});
        for (const auto& connector : card.connectors) {
            if (connector.connected) {
                adapter.monitors.push_back(monitorDevice(connector));
            }
        }
    }
    return adapters;
}

}  // namespace vexa::display
