// The names desktops give the panel in colord, from EDIDs with and without
// descriptors, and from EDIDs whose texts hold bytes no device id may carry.
#include "colord/panel_identity.h"

#include <gtest/gtest.h>

#include "fixtures/edid_builder.h"

namespace vexa::colord {
namespace {

// Puts a display descriptor with `tag` and `text` (raw bytes) into slot `slot`.
void putDescriptor(std::vector<std::uint8_t>& edid, int slot, std::uint8_t tag,
                   const std::string& text) {
    const std::size_t at = 54 + 18 * static_cast<std::size_t>(slot);
    std::fill(edid.begin() + static_cast<long>(at), edid.begin() + static_cast<long>(at) + 18, 0);
    edid[at + 3] = tag;
    for (std::size_t i = 0; i < 13; ++i) {
        edid[at + 5 + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    }
}

// The simulated panel's EDID without its text descriptors (dummy descriptors).
std::vector<std::uint8_t> edidWithoutTexts() {
    auto edid = fixtures::buildEdid({});
    for (int slot = 1; slot < 4; ++slot) {
        putDescriptor(edid, slot, 0x10, "");
    }
    return edid;
}

TEST(PanelIdentityTest, DescriptorsOrTheNumbersDesktopsFallBackTo) {
    auto edid = edidWithoutTexts();
    edid[12] = 0x78;
    edid[13] = 0x56;
    edid[14] = 0x34;
    edid[15] = 0x12;
    const PanelIdentity numbers = panelIdentity(edid, true);
    EXPECT_EQ(numbers.vendorCode, "AUO");
    EXPECT_EQ(numbers.model, "0xb3ed");
    EXPECT_EQ(numbers.serial, "0x12345678");
    EXPECT_TRUE(numbers.embedded);

    putDescriptor(edid, 2, 0xFC, "B140HAN04.1\n");
    putDescriptor(edid, 3, 0xFF, "SN 0042\n");
    const PanelIdentity named = panelIdentity(edid, false);
    EXPECT_EQ(named.model, "B140HAN04.1");
    EXPECT_EQ(named.serial, "SN 0042");
}

TEST(PanelIdentityTest, OddBytesNeverReachTheDeviceId) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"control byte", std::string("AB\x01"
                                     "CD\n",
                                     6)},
        {"not ASCII",
         "\xc3\xa9"
         "cran\n"},
        {"quote and NUL", std::string("\"\0x\n", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto edid = edidWithoutTexts();
        putDescriptor(edid, 2, 0xFC, c.text);
        EXPECT_EQ(panelIdentity(edid, true).model, "0xb3ed");
    }
    // Vendor letters outside A..Z, and an EDID cut short.
    auto odd = fixtures::buildEdid({});
    odd[8] = 0x00;
    odd[9] = 0x00;
    EXPECT_EQ(panelIdentity(odd, true).vendorCode, "???");
    const PanelIdentity cut = panelIdentity({0x00, 0xFF}, true);
    EXPECT_EQ(cut.model, "0x0000");
    EXPECT_EQ(cut.serial, "0x00000000");
}

}  // namespace
}  // namespace vexa::colord
