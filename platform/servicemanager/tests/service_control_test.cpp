#include "servicemanager/service_control.h"

#include <gtest/gtest.h>

namespace vexa::servicemanager {
namespace {

TEST(UnitFile, NamesTheProgramQuotedAndStartsAtBoot) {
    const std::string text =
        unitFileText("Vexa Display Color Controller Service", "/opt/vexa/bin/TintoSvc");
    EXPECT_EQ(text.rfind("[Unit]\nDescription=Vexa Display Color Controller Service\n", 0), 0u)
        << text;
    for (const char* line : {"\n[Service]\nType=notify\nExecStart=\"/opt/vexa/bin/TintoSvc\"\n",
                             // vexfw rebuilds the calibration record beside the programs.
                             "\nReadWritePaths=\"/opt/vexa/bin\"\n", "\nProtectSystem=strict\n",
                             "\nStateDirectory=vexa OEM\n", "\nRuntimeDirectory=vexa lock/vexa\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    EXPECT_TRUE(text.ends_with("\n\n[Install]\nWantedBy=multi-user.target\n")) << text;
}

TEST(UnitFile, ProgramPathCannotChangeWhatSystemdRuns) {
    // Quotes, escapes, specifiers and variables are taken literally.
    const std::string text = unitFileText("D", "/opt/a b/\"x\\y%n$HOME/TintoSvc");
    EXPECT_NE(text.find("ExecStart=\"/opt/a b/\\\"x\\\\y%%n$$HOME/TintoSvc\"\n"), std::string::npos)
        << text;
    // The writable program folder: the same, but a path list expands no variables.
    EXPECT_NE(text.find("ReadWritePaths=\"/opt/a b/\\\"x\\\\y%%n$HOME\"\n"), std::string::npos)
        << text;
    // A line break would start a new setting: refused.
    EXPECT_EQ(unitFileText("D", "/opt/x\nExecStartPre=/bin/evil"), "");
    EXPECT_EQ(unitFileText("D", std::string("/opt/x\r/TintoSvc")), "");
}

TEST(UnitFile, ActiveStatesAsServiceStates) {
    const struct {
        const char* activeState;
        DWORD state;
    } cases[] = {{"active", SERVICE_RUNNING},           {"reloading", SERVICE_RUNNING},
                 {"activating", SERVICE_START_PENDING}, {"deactivating", SERVICE_STOP_PENDING},
                 {"inactive", SERVICE_STOPPED},         {"failed", SERVICE_STOPPED}};
    for (const auto& c : cases) {
        EXPECT_EQ(serviceStateOfActiveState(c.activeState), c.state) << c.activeState;
    }
}

}  // namespace
}  // namespace vexa::servicemanager
