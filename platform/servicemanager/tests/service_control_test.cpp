/*
 * Checks the pure functions of service control, the unit file text and the state mapping, so it
 * needs neither root nor a bus.
 */
#include "servicemanager/service_control.h"

#include <gtest/gtest.h>

namespace vexa::servicemanager {
namespace {

TEST(UnitFile, NamesTheProgramQuotedAndStartsAtBoot) {
    EXPECT_EQ(unitFileText("Vexa Display Color Controller Service", "/opt/vexa/bin/TintoSvc"),
              "[Unit]\nDescription=Vexa Display Color Controller Service\n\n"
              "[Service]\nType=notify\nExecStart=\"/opt/vexa/bin/TintoSvc\"\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
}

TEST(UnitFile, ProgramPathCannotChangeWhatSystemdRuns) {
    // Quotes, escapes, specifiers and variables are taken literally.
    const std::string text = unitFileText("D", "/opt/a b/\"x\\y%n$HOME/TintoSvc");
    // Without the C++ escapes, the input part "x\y%n$HOME must come out as \"x\\y%%n$$HOME. The
    // closing quote and newline in the pattern show that nothing follows the path.
    EXPECT_NE(text.find("ExecStart=\"/opt/a b/\\\"x\\\\y%%n$$HOME/TintoSvc\"\n"), std::string::npos)
        << text;
    // A line break would start a new setting: refused.
    EXPECT_EQ(unitFileText("D", "/opt/x\nExecStartPre=/bin/evil"), "");
    // A carriage return is 0x0D, below the 0x20 limit, so it is refused like the line feed.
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
