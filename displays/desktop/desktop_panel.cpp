/*
 * Builds a panel's description from its connector name and EDID, adding the identity and the MD5
 * derived from that EDID. The lookup of the internal panel ends in the same function, so both ways
 * give the same description for the same input.
 */
#include "desktop_panel.h"

#include <md5.h>

#include "display/drm_connectors.h"
#include "text/hex_text.h"

namespace vexa::displays {

namespace {

std::string md5Hex(const std::vector<std::uint8_t>& bytes) {
    std::uint8_t digest[MD5_DIGEST_LENGTH];
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, bytes.data(), bytes.size());
    MD5Final(digest, &context);
    return lowercaseHex(digest);
}

}  // namespace

DesktopPanel describePanel(const std::string& connector, const std::vector<std::uint8_t>& edid) {
    return {connector, edid, colord::panelIdentity(edid, true), md5Hex(edid)};
}

// Only the text up to the first hyphen is cut off; a name without one stays whole, since npos + 1
// wraps to 0.
std::optional<DesktopPanel> findDesktopPanel(std::string& why) {
    const auto panel = display::findInternalPanel();
    if (!panel) {
        why = "no connected internal panel under /sys/class/drm";
        return std::nullopt;
    }
    // "card0-eDP-1": the connector is what follows the card.
    return describePanel(panel->dirName.substr(panel->dirName.find('-') + 1), panel->edid);
}

}  // namespace vexa::displays
