/*
 * Turns the raw bytes of a monitor's EDID into a vendor code, model and serial, preferring the
 * text descriptors and falling back to the numeric fields written in hex. The search over DRM
 * connectors stops at the first connected one whose EDID gives the wanted id, and passes that EDID
 * through the same parser before adding the connector's name. No state is kept between calls.
 */
#include "panel_identity.h"

#include <cstdio>

#include "display/drm_connectors.h"

namespace vexa::colord {
namespace {

constexpr std::size_t kBaseBlockSize = 128;
constexpr std::size_t kFirstDescriptor = 54;
constexpr std::size_t kDescriptorSize = 18;
constexpr std::uint8_t kSerialTag = 0xFF;
constexpr std::uint8_t kNameTag = 0xFC;

// The text of the display descriptor with `tag`: up to 13 bytes, ended by a
// line feed and padded with spaces. Empty when absent or not printable ASCII.
std::string descriptorText(const std::vector<std::uint8_t>& edid, std::uint8_t tag) {
    if (edid.size() < kBaseBlockSize) {
        return "";
    }
    // d takes 54, 72, 90 and 108; the last slot ends at 126, which leaves out the extension count
    // and checksum bytes.
    for (std::size_t d = kFirstDescriptor; d + kDescriptorSize <= 126; d += kDescriptorSize) {
        // A detailed timing starts with a nonzero pixel clock, so two zero bytes mark a display
        // descriptor, with its tag in byte 3.
        if (edid[d] != 0 || edid[d + 1] != 0 || edid[d + 3] != tag) {
            continue;
        }
        std::string text;
        for (std::size_t i = d + 5; i < d + kDescriptorSize && edid[i] != '\n'; ++i) {
            if (edid[i] < 0x20 || edid[i] > 0x7E) {
                return "";
            }
            text.push_back(static_cast<char>(edid[i]));
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        return text;
    }
    return "";
}

// Bytes past the end count as zero. Length must not exceed 4, or the shift would reach the width
// of the value. Bytes 78 56 34 12 give 0x12345678.
std::uint32_t littleEndian(const std::vector<std::uint8_t>& edid, std::size_t offset,
                           std::size_t length) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < length && offset + i < edid.size(); ++i) {
        value |= static_cast<std::uint32_t>(edid[offset + i]) << (8 * i);
    }
    return value;
}

std::string vendorCode(const std::vector<std::uint8_t>& edid) {
    // This field is big-endian, unlike the others, so its bytes are read singly: 0x06 0xAF gives
    // 0x06AF, whose five-bit groups 1, 21, 15 spell "AUO".
    const unsigned packed = (littleEndian(edid, 8, 1) << 8) | littleEndian(edid, 9, 1);
    std::string code;
    for (const int shift : {10, 5, 0}) {
        const unsigned letter = (packed >> shift) & 0x1F;
        // Letters 1..26 are A..Z; anything else is not a letter.
        code.push_back(letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?');
    }
    return code;
}

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

}  // namespace

PanelIdentity panelIdentity(const std::vector<std::uint8_t>& edid, bool embedded) {
    PanelIdentity identity;
    identity.vendorCode = vendorCode(edid);
    identity.model = descriptorText(edid, kNameTag);
    if (identity.model.empty()) {
        identity.model = hex(littleEndian(edid, 10, 2), 4);
    }
    identity.serial = descriptorText(edid, kSerialTag);
    if (identity.serial.empty()) {
        identity.serial = hex(littleEndian(edid, 12, 4), 8);
    }
    identity.embedded = embedded;
    identity.edid = edid;
    return identity;
}

std::optional<PanelIdentity> connectedPanelIdentity(const std::string& pnpId) {
    for (const auto& card : display::listDrmCards()) {
        for (const auto& connector : card.connectors) {
            if (connector.connected && display::edidPnpId(connector.edid) == pnpId) {
                const bool embedded = display::isInternalPanelTechnology(
                    display::videoOutputTechnology(connector.type));
                PanelIdentity identity = panelIdentity(connector.edid, embedded);
                // "card0-eDP-1" becomes "eDP-1". Without a '-', npos + 1 wraps to 0 and the whole
                // name is kept.
                identity.connector = connector.dirName.substr(connector.dirName.find('-') + 1);
                return identity;
            }
        }
    }
    return std::nullopt;
}

}  // namespace vexa::colord
