/*
 * Builds small DRM trees of cards and connectors under a temporary system root and checks what the
 * display code reads back from them. A fixture test fills the tree through a SimulatedMachine,
 * then asks by index (enumDisplayAdapter, enumDisplayMonitor), in one go (enumDisplayDevices) or
 * below those (listDrmCards, findInternalPanel). Cards and connectors are often added out of
 * order, so that the expected order has to come from the code under test. The connector type
 * mapping needs no tree and is tested without the fixture.
 */
#include "display/display_devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "display/drm_connectors.h"
#include "fixtures/edid_builder.h"
#include "fixtures/simulated_machine.h"
#include "temporary_folder.h"

namespace vexa::display {
namespace {

namespace fs = std::filesystem;
using fixtures::buildEdid;
using fixtures::EdidFields;

class DisplayDevicesTest : public testing::Test {
  protected:
    fixtures::SimulatedMachine machine() { return fixtures::SimulatedMachine(root_.path()); }

    // googletest makes a new fixture object for every test, so cards added by one test are not in
    // the root of the next.
    testsupport::TemporarySystemRoot root_;
};

TEST_F(DisplayDevicesTest, NoDrmTreeMeansNoAdapters) {
    EXPECT_FALSE(enumDisplayAdapter(0).has_value());
    EXPECT_FALSE(enumDisplayMonitor("card0", 0).has_value());
}

TEST_F(DisplayDevicesTest, AdaptersInNumberOrderWithTheirDriver) {
    auto m = machine();
    // 10 and 2 tell number order from text order: as text, "card10" would come before "card2".
    m.addCard(10, "nvidia");
    m.addCard(2, "amdgpu");
    m.addCard(0, "i915");
    const char* expected[][2] = {{"card0", "i915"}, {"card2", "amdgpu"}, {"card10", "nvidia"}};
    // The index is a position in the listing, not the card's number: index 1 is card2 and index 2
    // is card10.
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto adapter = enumDisplayAdapter(i);
        ASSERT_TRUE(adapter.has_value());
        EXPECT_EQ(adapter->deviceName, expected[i][0]);
        EXPECT_EQ(adapter->deviceString, expected[i][1]);
    }
    EXPECT_FALSE(enumDisplayAdapter(3).has_value());
}

TEST_F(DisplayDevicesTest, MonitorsAreConnectedConnectorsInNameOrder) {
    auto m = machine();
    m.addCard(0, "i915");
    m.addCard(1, "nvidia");
    EdidFields external;
    // The first two bytes, read as 0x4D10, hold three 5-bit letters: 19, 8, 16 give S, H, P. The
    // product code has its low byte first, so 0x1A, 0x14 reads 141A.
    external.panelIdBytes = {0x4D, 0x10, 0x1A, 0x14};  // SHP141A
    m.addConnector(0, "eDP-1", true, buildEdid(EdidFields{}));
    m.addConnector(0, "DP-1", true, buildEdid(external));
    m.addConnector(0, "HDMI-A-1", false, buildEdid(external));
    m.addConnector(0, "DP-2", true, {});  // connected, no EDID
    m.addConnector(1, "DP-3", true, buildEdid(external));

    // Names compare by byte, so upper-case "DP" comes before lower-case "eDP" although eDP-1 was
    // added first. HDMI-A-1 would sort between them, but being disconnected it uses up no index:
    // eDP-1 is 2, not 3.
    const char* expectedIds[] = {"MONITOR\\SHP141A\\card0-DP-1",
                                 "MONITOR\\Default_Monitor\\card0-DP-2",
                                 "MONITOR\\AUOB3ED\\card0-eDP-1"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto monitor = enumDisplayMonitor("card0", i);
        ASSERT_TRUE(monitor.has_value()) << i;
        EXPECT_EQ(monitor->deviceString, "Generic PnP Monitor");
        EXPECT_EQ(monitor->deviceId, expectedIds[i]);
    }
    EXPECT_FALSE(enumDisplayMonitor("card0", 3).has_value()) << "HDMI-A-1 is disconnected";
    // Monitor indexes start again at 0 for each adapter.
    EXPECT_EQ(enumDisplayMonitor("card1", 0)->deviceName, "card1-DP-3");
    EXPECT_FALSE(enumDisplayMonitor("card7", 0).has_value());
}

TEST_F(DisplayDevicesTest, OneLookGivesWhatTheIndexWalkGives) {
    EXPECT_TRUE(enumDisplayDevices().empty());
    auto m = machine();
    m.addCard(1, "nvidia");
    m.addCard(0, "i915");
    // A card without connectors still counts as an adapter; its monitor list is empty.
    m.addCard(2, "amdgpu");  // no connector
    EdidFields external;
    external.panelIdBytes = {0x4D, 0x10, 0x1A, 0x14};
    m.addConnector(0, "eDP-1", true, buildEdid(EdidFields{}));
    m.addConnector(0, "HDMI-A-1", false, buildEdid(external));
    m.addConnector(0, "DP-2", true, {});
    m.addConnector(1, "DP-3", true, buildEdid(external));

    const auto adapters = enumDisplayDevices();
    ASSERT_EQ(adapters.size(), 3u);
    for (std::uint32_t i = 0; i < adapters.size(); ++i) {
        const auto adapter = enumDisplayAdapter(i);
        ASSERT_TRUE(adapter.has_value());
        EXPECT_EQ(adapters[i].adapter.deviceName, adapter->deviceName);
        EXPECT_EQ(adapters[i].adapter.deviceString, adapter->deviceString);
        std::uint32_t j = 0;
        // The walk stops at the first index without a monitor, which leaves j as the number of
        // monitors found.
        for (; const auto monitor = enumDisplayMonitor(adapter->deviceName, j); ++j) {
            // Guards the indexing below when the walk finds more monitors than the single listing;
            // the size check after the loop catches the opposite case.
            ASSERT_LT(j, adapters[i].monitors.size()) << adapter->deviceName;
            EXPECT_EQ(adapters[i].monitors[j].deviceName, monitor->deviceName);
            EXPECT_EQ(adapters[i].monitors[j].deviceString, monitor->deviceString);
            EXPECT_EQ(adapters[i].monitors[j].deviceId, monitor->deviceId);
        }
        EXPECT_EQ(adapters[i].monitors.size(), j) << adapter->deviceName;
    }
    EXPECT_EQ(adapters[0].monitors.size(), 2u) << "the disconnected HDMI-A-1 is left out";
}

// A look lists the tree once for its thread: a connector plugged in
// meanwhile shows after the look ends, and other threads read the tree.
TEST_F(DisplayDevicesTest, ALookServesItsThreadTheListingOfItsFirstUse) {
    auto m = machine();
    m.addCard(0, "i915");
    m.addConnector(0, "eDP-1", true, buildEdid(EdidFields{}));
    // Calls listDrmCards() anew each time, so the count shows whether the calling thread gets the
    // held listing or the current tree.
    const auto connectors = [] {
        const auto cards = listDrmCards();
        return cards.empty() ? std::size_t{0} : cards[0].connectors.size();
    };
    {
        const DrmTreeLook look;
        EXPECT_EQ(connectors(), 1u);
        m.addConnector(0, "DP-1", true, {});
        EXPECT_EQ(connectors(), 1u) << "the look's listing";
        EXPECT_EQ(enumDisplayDevices().at(0).monitors.size(), 1u);
        std::size_t seenElsewhere = 0;
        // join() comes before the result is read, so the other thread's write to seenElsewhere is
        // complete by then.
        std::thread([&] { seenElsewhere = connectors(); }).join();
        EXPECT_EQ(seenElsewhere, 2u) << "another thread reads the tree";
        {
            const DrmTreeLook inner;
            EXPECT_EQ(connectors(), 1u) << "an inner look keeps the outer listing";
        }
        EXPECT_EQ(connectors(), 1u) << "the inner look's end leaves the outer one";
    }
    EXPECT_EQ(connectors(), 2u) << "after the look";
}

TEST_F(DisplayDevicesTest, ConnectorTypesAndEdidBytes) {
    auto m = machine();
    m.addCard(0, "i915");
    // The type keeps its own hyphen: "HDMI-A-2" loses just the trailing index and becomes
    // "HDMI-A".
    m.addConnector(0, "HDMI-A-2", true, buildEdid(EdidFields{}));
    m.addConnector(0, "eDP-1", true, buildEdid(EdidFields{{0x30, 0xE4, 0x05, 0x00}, 0x12, 0x1E}));
    const auto cards = listDrmCards();
    ASSERT_EQ(cards.size(), 1u);
    ASSERT_EQ(cards[0].connectors.size(), 2u);
    EXPECT_EQ(cards[0].connectors[0].type, "HDMI-A");
    const DrmConnector& panel = cards[0].connectors[1];
    EXPECT_EQ(panel.type, "eDP");
    ASSERT_EQ(panel.edid.size(), 128u);
    EXPECT_EQ(panel.edid[16], 0x12);
    EXPECT_EQ(panel.edid[17], 0x1E);
    EXPECT_EQ(edidPnpId(panel.edid), "LGD0005");
    // The product code ends at byte 11, so 11 bytes (0 to 10) are one too few.
    EXPECT_FALSE(edidPnpId(std::vector<std::uint8_t>(11, 0)).has_value());
}

}  // namespace
}  // namespace vexa::display

namespace vexa::display {
namespace {

// sysfs files in a hostile tree: a FIFO would block the reader, a link to
// /dev/zero would be read until memory runs out, an over-long EDID is no
// EDID. Each reads as empty; the sound connector beside them is unaffected.
TEST_F(DisplayDevicesTest, HostileSysfsFilesReadAsEmptyWithoutBlocking) {
    auto m = machine();
    m.addCard(0, "i915");
    m.addConnector(0, "eDP-1", true, buildEdid(EdidFields{}));
    m.addConnector(0, "DP-1", true, {});
    m.addConnector(0, "DP-2", true, {});
    const fs::path drm = root_.path() / "sys/class/drm";
    // The regular files have to go first: mkfifo and create_symlink fail on a name that exists.
    fs::remove(drm / "card0-DP-1/status");
    ASSERT_EQ(::mkfifo((drm / "card0-DP-1/status").c_str(), 0600), 0);
    fs::remove(drm / "card0-DP-1/edid");
    fs::create_symlink("/dev/zero", drm / "card0-DP-1/edid");
    fs::remove(drm / "card0-DP-2/edid");
    fs::resize_file(drm / "card0-eDP-1/edid", 128);
    { std::ofstream(drm / "card0-DP-2/edid", std::ios::binary) << std::string(32 * 1024 + 1, 'x'); }

    // The over-long EDID is 32769 bytes, one more than 32 KiB. Its stream was a temporary, closed
    // at the end of its statement, so the file is written out before this listing.
    const auto cards = listDrmCards();
    ASSERT_EQ(cards.size(), 1u);
    ASSERT_EQ(cards[0].connectors.size(), 3u);
    EXPECT_FALSE(cards[0].connectors[0].connected) << "a FIFO status is no status";
    EXPECT_TRUE(cards[0].connectors[0].edid.empty());
    EXPECT_TRUE(cards[0].connectors[1].edid.empty()) << "longer than any EDID";
    EXPECT_TRUE(cards[0].connectors[2].connected);
    EXPECT_EQ(cards[0].connectors[2].edid.size(), 128u);
}

TEST(VideoOutputTechnologyTest, ConnectorTypes) {
    struct Case {
        const char* type;
        std::uint32_t technology;
        bool internal;
    };
    // LVDS is expected not to count as internal, and "Virtual" stands for a type without a
    // mapping. The second check takes the table's technology, not the function's result, so the
    // two functions fail independently.
    for (const Case c :
         {Case{"eDP", 11, true}, Case{"DSI", 0x80000000u, true}, Case{"LVDS", 6, false},
          Case{"DP", 10, false}, Case{"HDMI-A", 5, false}, Case{"DVI-D", 4, false},
          Case{"VGA", 0, false}, Case{"Virtual", 0xFFFFFFFFu, false}}) {
        EXPECT_EQ(videoOutputTechnology(c.type), c.technology) << c.type;
        EXPECT_EQ(isInternalPanelTechnology(c.technology), c.internal) << c.type;
    }
}

TEST_F(DisplayDevicesTest, InternalPanelIsTakenBeforeAnExternalMonitor) {
    auto m = machine();
    m.addCard(0, "i915");
    // DP-1 is connected and sorts before eDP-1, so a search that took the first connected
    // connector would return it.
    m.addConnector(0, "DP-1", true, buildEdid(EdidFields{{0x4D, 0x10, 0x1A, 0x14}, 1, 1}));
    m.addConnector(0, "eDP-1", false, buildEdid(EdidFields{}));
    EXPECT_FALSE(findInternalPanel().has_value()) << "a disconnected panel does not count";
    // Adding eDP-1 again changes its state to connected; byte 16 below (0x12, against 1 for DP-1)
    // shows that the panel's own EDID comes with it.
    m.addConnector(0, "eDP-1", true, buildEdid(EdidFields{{0x06, 0xAF, 0xED, 0xB3}, 0x12, 0x1E}));
    const auto panel = findInternalPanel();
    ASSERT_TRUE(panel.has_value());
    EXPECT_EQ(panel->dirName, "card0-eDP-1");
    EXPECT_EQ(panel->edid.at(16), 0x12);
}

}  // namespace
}  // namespace vexa::display
