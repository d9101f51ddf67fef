// The machine and panel probes over generated sysfs trees.
#include <vector>

#include "controller_fixture.h"
#include "fixtures/edid_builder.h"

namespace {

using tinto::tests::ControllerTest;

// Checks the model name and panel date probes against generated sysfs trees. Each test describes a
// machine through SimulatedMachine, runs a ColorController on it, and looks at the fields it
// filled, its WMI pointers or its lines in the service log. A controller keeps the first date it
// reads, so tests that need a new reading go through probeDate, which builds a new controller.
constexpr char kReadModelName[] = "ColorController::ReadModelName";
constexpr char kReadPanelDate[] = "ColorController::ReadPanelDatefromEDID";

std::vector<std::uint8_t> edidWithDate(std::uint8_t week, std::uint8_t year) {
    vexa::fixtures::EdidFields fields;
    // These two fields become bytes 16 and 17 of the EDID, the ones the probe reads.
    fields.week = week;
    fields.year = year;
    return vexa::fixtures::buildEdid(fields);
}

class WmiProbesTest : public ControllerTest {
  protected:
    // The panel date a fresh controller reads.
    std::pair<int, int> probeDate() {
        tinto::ColorController controller;
        controller.ReadPanelDatefromEDID();
        // The date stays in the controller after the WMI objects are gone, so it can still be
        // returned.
        controller.ReleaseWMI();
        return {controller.pPanelDateFromEDID[0], controller.pPanelDateFromEDID[1]};
    }
};

TEST_F(WmiProbesTest, ModelNameComesFromDmiAndStaysOpenUntilReleased) {
    machine_.setProductName("ABC-123");
    tinto::ColorController controller;
    controller.ReadModelName();
    EXPECT_EQ(controller.modelName, L"ABC-123");
    EXPECT_TRUE(logged(kReadModelName, "The device model name is ABC-123"));
    // The probe leaves its connection and enumerator open in the controller; they stay until
    // ReleaseWMI or the next InitializeWMI.
    EXPECT_NE(controller.wmiServices, nullptr);
    EXPECT_NE(controller.wmiEnumerator, nullptr);
    controller.ReleaseWMI();
    EXPECT_EQ(controller.wmiLocator, nullptr);
    EXPECT_EQ(controller.wmiServices, nullptr);
    EXPECT_EQ(controller.wmiEnumerator, nullptr);
}

TEST_F(WmiProbesTest, UnreadableOrOverlongModelKeepsThePreviousText) {
    tinto::ColorController controller;
    // No product name has been set yet, so the starting text "0" stays, and it is logged like a
    // real name.
    controller.ReadModelName();
    EXPECT_EQ(controller.modelName, L"0");
    EXPECT_TRUE(logged(kReadModelName, "The device model name is 0"));

    machine_.setProductName("Vexa Book 14");
    controller.ReadModelName();
    // 300 characters are more than StoreModelName accepts, so the name from the read before must
    // survive.
    machine_.setProductName(std::string(300, 'M'));
    controller.ReadModelName();
    EXPECT_EQ(controller.modelName, L"Vexa Book 14");
    EXPECT_TRUE(logged(kReadModelName, "The device model name is Vexa Book 14"));
}

TEST_F(WmiProbesTest, DateOfTheInternalPanelIsLoggedInHexAndStoredAsRead) {
    machine_.addCard(0, "i915");
    // The date is stored as plain numbers, 0x12 as 18 and 0x1e as 30, while the log shows the same
    // bytes in hex. The year byte is not turned into a calendar year.
    machine_.addConnector(0, "eDP-1", true, edidWithDate(0x12, 0x1e));
    EXPECT_EQ(probeDate(), std::make_pair(18, 30));
    EXPECT_TRUE(logged(kReadPanelDate, "pPanelDateFromEDID[0]: 12, pPanelDateFromEDID[1]: 1e"));
}

TEST_F(WmiProbesTest, InternalPanelIsChosenByOutputTechnology) {
    // The two dates differ, so the result tells which connector was read; (1, 20) would mean the
    // external one was taken.
    const auto external = edidWithDate(1, 20);
    const auto internal = edidWithDate(9, 31);
    const struct {
        const char* name;
        std::vector<std::pair<std::string, bool>> connectors;  // on card0 unless "1:" prefix
        std::pair<int, int> expected;
    } cases[] = {
        // card0-DP-1 is listed before card0-eDP-1.
        {"external DP first", {{"DP-1", false}, {"eDP-1", true}}, {9, 31}},
        {"DSI accepted", {{"HDMI-A-1", false}, {"1:DSI-1", true}}, {9, 31}},
        {"LVDS skipped", {{"LVDS-1", false}, {"1:DSI-1", true}}, {9, 31}},
        {"LVDS alone", {{"LVDS-1", false}}, {0, 0}},
        {"no internal panel", {{"DP-1", false}, {"HDMI-A-1", false}}, {0, 0}},
        {"no monitor at all", {}, {0, 0}},
    };
    for (const auto& c : cases) {
        // Each row gets a root and machine of its own, so connectors from earlier rows cannot be
        // found.
        vexa::testsupport::TemporarySystemRoot root;
        vexa::fixtures::SimulatedMachine machine(root.path().string());
        machine.addCard(0, "i915");
        machine.addCard(1, "i915");
        for (const auto& [name, isInternal] : c.connectors) {
            // "1:DSI-1" becomes DSI-1 on card 1, while a name without the prefix goes on card 0
            // unchanged.
            const bool second = name.rfind("1:", 0) == 0;
            machine.addConnector(second ? 1 : 0, second ? name.substr(2) : name, true,
                                 isInternal ? internal : external);
        }
        EXPECT_EQ(probeDate(), c.expected) << c.name;
    }
}

TEST_F(WmiProbesTest, DisconnectedPanelIsNotTaken) {
    machine_.addCard(0, "i915");
    // The unplugged panel comes first and has a valid date, so (9, 31) would show that its
    // connection state was ignored.
    machine_.addConnector(0, "eDP-1", false, edidWithDate(9, 31));
    machine_.addConnector(0, "eDP-2", true, edidWithDate(4, 28));
    EXPECT_EQ(probeDate(), std::make_pair(4, 28));
}

TEST_F(WmiProbesTest, ZeroDateInBlockZeroTakesTheNextBlocksBytes) {
    auto edid = edidWithDate(0, 0);
    // An EDID block has 128 bytes, so offsets 16 and 17 here are bytes 144 and 145 of the whole
    // EDID.
    std::vector<std::uint8_t> extension(128, 0);
    extension[0] = 0x02;
    extension[16] = 0x21;
    extension[17] = 0x1f;
    edid.insert(edid.end(), extension.begin(), extension.end());
    machine_.addCard(0, "i915");
    machine_.addConnector(0, "eDP-1", true, edid);
    EXPECT_EQ(probeDate(), std::make_pair(0x21, 0x1f));
    // Both readings are logged, first the zeros of block 0 and then the date from block 1.
    EXPECT_TRUE(logged(kReadPanelDate, "pPanelDateFromEDID[0]: 0, pPanelDateFromEDID[1]: 0"));
    EXPECT_TRUE(logged(kReadPanelDate, "pPanelDateFromEDID[0]: 21, pPanelDateFromEDID[1]: 1f"));
}

TEST_F(WmiProbesTest, ShortOrMissingEdidLeavesTheDateUnread) {
    // 17 bytes end just before the year byte at offset 17. 127 bytes contain both date bytes but
    // not a whole block, and still give no date.
    for (const std::size_t size : {std::size_t{0}, std::size_t{17}, std::size_t{127}}) {
        vexa::testsupport::TemporarySystemRoot root;
        vexa::fixtures::SimulatedMachine machine(root.path().string());
        machine.addCard(0, "i915");
        auto edid = edidWithDate(9, 31);
        edid.resize(size);
        machine.addConnector(0, "eDP-1", true, edid);
        EXPECT_EQ(probeDate(), std::make_pair(0, 0)) << size;
    }
}

TEST_F(WmiProbesTest, AControllerKeepsTheFirstDateItReads) {
    machine_.addCard(0, "i915");
    machine_.addConnector(0, "eDP-1", true, edidWithDate(9, 31));
    tinto::ColorController controller;
    controller.ReadPanelDatefromEDID();
    // Adding the same connector again replaces its EDID; the fresh controller at the end proves
    // that the new date was there to be read.
    machine_.addConnector(0, "eDP-1", true, edidWithDate(4, 28));
    controller.ReadPanelDatefromEDID();
    EXPECT_EQ(controller.pPanelDateFromEDID[0], 9);
    EXPECT_EQ(controller.pPanelDateFromEDID[1], 31);
    EXPECT_EQ(probeDate(), std::make_pair(4, 28)) << "a fresh controller reads again";
}

TEST_F(WmiProbesTest, UnknownNamespaceLeavesTheControllerUnconnected) {
    tinto::ColorController controller;
    controller.InitializeWMI(L"root\\default");
    EXPECT_EQ(controller.wmiServices, nullptr);
    // The newline belongs to the logged message itself and comes before the line ending that the
    // log adds.
    EXPECT_TRUE(logged("ColorController::InitializeWMI", "ConnectServer failed 8004100e\n"));
}

}  // namespace
