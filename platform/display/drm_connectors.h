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

// While one is alive, listDrmCards() on the thread that made it returns the
// listing taken when it was made: an operation that looks at the tree from
// several places reads it once, and all of them see the same tree. Other
// threads, and a look made while another thread's is alive, read the tree.
class DrmTreeLook {
  public:
    DrmTreeLook();
    ~DrmTreeLook();
    DrmTreeLook(const DrmTreeLook&) = delete;
    DrmTreeLook& operator=(const DrmTreeLook&) = delete;

  private:
    bool held_ = false;
};

// The Windows display-output technology (D3DKMDT_VIDEO_OUTPUT_TECHNOLOGY) of
// a connector type: eDP 11, DSI 0x80000000 (internal), LVDS 6, DP 10,
// HDMI-A 5, DVI-* 4, VGA 0, anything else 0xFFFFFFFF.
std::uint32_t videoOutputTechnology(const std::string& connectorType);

// Internal, embedded DisplayPort or embedded UDI: the laptop's own panel.
bool isInternalPanelTechnology(std::uint32_t technology);

// The first connected connector that is an internal panel, card by card.
std::optional<DrmConnector> findInternalPanel();

// The Plug-and-Play identifier of an EDID (bytes 8 to 11: three letters and
// the product code in upper-case hexadecimal, e.g. "AUOB3ED"); nothing when
// the EDID is shorter than 12 bytes.
std::optional<std::string> edidPnpId(const std::vector<std::uint8_t>& edid);

}  // namespace vexa::display
