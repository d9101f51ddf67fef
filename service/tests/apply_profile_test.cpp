// Applying colour settings end to end: the colour controller in its own
// process on the simulated laptop, with recording vexgpucmd and vexfw
// stand-ins started through the fake logind session.
#include <algorithm>

#include "service_sandbox.h"

namespace {

using namespace vexa::servicetests;

const std::string kNobody = std::to_string(kSessionUid);

class ApplyProfileTest : public ServiceSandbox {};

TEST_F(ApplyProfileTest, ProfileZeroEnablesListsAllOnlyTheFirstTimeAndResets) {
    const HostRun run = host("probe profile:0 profile:0");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto gpu = calls("vexgpucmd");
    EXPECT_EQ(argumentsOf(gpu),
              (std::vector<Arguments>{{"/E"}, {"/ALL", kModel}, {"/RESET"}, {"/E"}, {"/RESET"}}));
    // /E runs with the system's identity, everything else as the session's user.
    ASSERT_EQ(gpu.size(), 5u);
    EXPECT_EQ(gpu[0].uid, "0");
    EXPECT_EQ(gpu[1].uid, kNobody);
    EXPECT_EQ(gpu[2].uid, kNobody);
    EXPECT_EQ(gpu[3].uid, "0");
    const std::string text = log();
    EXPECT_NE(text.find("ColorController::ApplyProfileWithParameter | Commnad: \"" +
                        (bin_ / "vexgpucmd").string() + "\" /E\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("First change color profile, list all color profiles"), std::string::npos);
}

TEST_F(ApplyProfileTest, ProfileThreeHandsTheNumberToVexgpucmdAndLeavesTheEngineAlone) {
    setExitCode("vexgpucmd", 252);
    const HostRun run = host("probe profile:3");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("profile:3 -> -4"), std::string::npos) << run.output;
    EXPECT_EQ(argumentsOf(calls("vexgpucmd")),
              (std::vector<Arguments>{{"/E"}, {"/ALL", kModel}, {"18", "30", "3", kModel}}));
    EXPECT_EQ(panelCallCount(), 0u);
}

TEST_F(ApplyProfileTest, StoredProfileTakesTheProbedPanelDateAndFallsBackToTheIniDefault) {
    // No settings at all: the INI default for the model.
    std::ofstream(bin_ / "TintoSvcConfiguration.ini") << "[DefaultColorProfile]\n"
                                                      << "vexa book 14 = 4\n";
    ASSERT_EQ(host("reapply:0").exitCode, 0);
    const auto gpu = argumentsOf(calls("vexgpucmd"));
    ASSERT_FALSE(gpu.empty());
    EXPECT_EQ(gpu.back(), (Arguments{"18", "30", "4", kModel}));
    EXPECT_EQ(argumentsOf(calls("vexfw")), (std::vector<Arguments>{{"-CheckStatus"}}));

    // "CurrentProfile" stored as a string: rewritten as 0, and 0 resets.
    setString("CurrentProfile", "5");
    ASSERT_EQ(host("reapply:0").exitCode, 0);
    EXPECT_EQ(argumentsOf(calls("vexgpucmd")).back(), (Arguments{"/RESET"}));
    std::uint32_t repaired = 99;
    EXPECT_EQ(vexa::registry::readDword(kSettingsKey, "CurrentProfile", repaired), 0u);
    EXPECT_EQ(repaired, 0u);
}

TEST_F(ApplyProfileTest, VisualModeProfileSetsTheModeOnceThenTheColourThenSyncs) {
    storeVisualMode();
    setDword("CurrentProfile", 0x8001);
    setDword("PanelColorProfile", 2);
    const auto native = panelFile("gamma-ramp.bin");

    ASSERT_EQ(host("apply").exitCode, 0);
    const std::size_t oneProcess = panelCallCount();
    const auto applied = panelFile("gamma-ramp.bin");
    EXPECT_EQ(argumentsOf(calls("vexgpucmd")), (std::vector<Arguments>{{"/D"}}));
    EXPECT_EQ(calls("vexgpucmd")[0].uid, kNobody);
    EXPECT_NE(applied, native);
    const std::string text = log();
    EXPECT_NE(text.find("ColorProfile= 0X8001, Support Profile = 0x2"), std::string::npos) << text;
    EXPECT_NE(text.find("SetVisualModeColorParameter:, applied Color Profile=0X8001, support "
                        "Profile = 0X2, sync iCC = 1"),
              std::string::npos);
    EXPECT_NE(text.find("Brightnes=0.550000, Contrast=0.500000, Gamma=2.400000, "
                        "RedGain=0.450000, GreenGain=0.450000, BlueGain=0.450000, CT=5000"),
              std::string::npos);
    EXPECT_NE(text.find("VXC::SetColor return code = 0"), std::string::npos);
    EXPECT_NE(text.find("Set VisualModeColorParameter return code = 0"), std::string::npos);

    // In a second process, two applications: the mode is set only before the
    // first, so the panel is loaded three times as often as one SetColor.
    ASSERT_EQ(host("apply apply").exitCode, 0);
    const std::size_t twoApplications = panelCallCount() - oneProcess;
    ASSERT_GT(oneProcess, 0u);
    EXPECT_EQ(2 * twoApplications, 3 * oneProcess);
    EXPECT_EQ(panelFile("gamma-ramp.bin"), applied);
}

TEST_F(ApplyProfileTest, DecimalCommasApplyLikePoints) {
    setDword("CurrentProfile", 0x8001);
    setDword("PanelColorProfile", 2);
    storeVisualMode(",");
    ASSERT_EQ(host("apply").exitCode, 0);
    const auto withCommas = panelFile("gamma-ramp.bin");
    storeVisualMode(".");
    ASSERT_EQ(host("profile:0 apply").exitCode, 0);  // reset in between
    EXPECT_EQ(panelFile("gamma-ramp.bin"), withCommas);
}

TEST_F(ApplyProfileTest, AMissingOrUnreadableVisualValueAppliesNothing) {
    setDword("CurrentProfile", 0x8001);
    storeVisualMode();
    ASSERT_EQ(vexa::registry::deleteValue(kSettingsKey, "CurrentBlue"), 0u);
    ASSERT_EQ(host("apply").exitCode, 0);
    EXPECT_TRUE(calls("vexgpucmd").empty());
    EXPECT_EQ(panelCallCount(), 0u);
    EXPECT_EQ(log().find("VXC::SetColor"), std::string::npos);
    EXPECT_FALSE(vexa::registry::getValue(kSettingsKey, "CurrentBlue", vexa::registry::RRF_RT_ANY,
                                          nullptr, nullptr, nullptr) == 0);

    // A text that does not convert leaves the operation with an exception
    // before anything is applied.
    setString("CurrentBlue", "blue");
    const HostRun run = host("apply");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.output.find("apply threw"), std::string::npos) << run.output;
    EXPECT_EQ(panelCallCount(), 0u);
}

TEST_F(ApplyProfileTest, AutoApplyOffStopsBeforeTheCalibrationCheck) {
    setDword("AutoApplyProfile", 0);
    ASSERT_EQ(host("reapply:0").exitCode, 0);
    EXPECT_TRUE(calls("vexfw").empty());
    EXPECT_TRUE(calls("vexgpucmd").empty());

    // Stored as a string: repaired as 0, and also skipped.
    setString("AutoApplyProfile", "1");
    ASSERT_EQ(host("reapply:0").exitCode, 0);
    EXPECT_TRUE(calls("vexfw").empty());
    std::uint32_t repaired = 99;
    EXPECT_EQ(vexa::registry::readDword(kSettingsKey, "AutoApplyProfile", repaired), 0u);
    EXPECT_EQ(repaired, 0u);
}

TEST_F(ApplyProfileTest, RunningFirstRunSetupStopsBeforeTheRegistryIsRead) {
    // A string here would be repaired as soon as the sequence read it.
    setString("AutoApplyProfile", "1");
    fs::create_directories(root_.path() / "proc/4242");
    std::ofstream(root_.path() / "proc/4242/cmdline", std::ios::binary)
        << std::string("/usr/libexec/gnome-initial-setup\0--existing-user\0", 49);
    ASSERT_EQ(host("reapply:0").exitCode, 0);
    EXPECT_TRUE(calls("vexfw").empty());
    EXPECT_TRUE(calls("vexgpucmd").empty());
    std::string text;
    EXPECT_EQ(vexa::registry::readString(kSettingsKey, "AutoApplyProfile", text), 0u);
    EXPECT_EQ(text, "1");
    EXPECT_NE(log().find("IsOOBEMode flag: 1"), std::string::npos);
}

}  // namespace
