// The desktop backend on an X11 colour stack: xiccd makes the panel's colord
// device and loads its default profile's vcgt into DUMMY0's CRTC.
#include "colour_stack.h"

namespace vexa::desktopstack {
namespace {

class XiccdStackTest : public ColourStackTest {
  protected:
    void startXiccd() {
        startDaemon({"/usr/bin/xiccd"}, {{"DISPLAY", server_->name()},
                                         {"XAUTHORITY", server_->cookieFile()},
                                         {"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
        ASSERT_TRUE(waitFor([&] { return displays().find("DUMMY0") != std::string::npos; }))
            << "xiccd made no device for DUMMY0";
    }
};

TEST_F(XiccdStackTest, AnApplyWithoutADisplayReachesTheScreenThroughXiccd) {
    startXiccd();
    expectAppliesReachTheScreen();
}

// An X11 session without a colour manager (MATE, a bare window manager):
// colord is there, but nothing loads its profiles, so the gamma is written
// directly as well, and the profile waits in colord for a desktop.
TEST_F(XiccdStackTest, WithoutAColourManagerTheGammaIsAlsoWrittenDirectly) {
    const std::vector<std::string> command = {"adjust", "srgb", "--brightness", "0.3"};
    const std::vector<int> expected = expectedRamp(command);
    ASSERT_GT(worstStep(crtcGamma(), expected), 2.0);
    const auto applied = vexacolor(command, true);
    ASSERT_EQ(applied.exitCode, 0) << applied.output();
    EXPECT_LE(worstStep(crtcGamma(), expected), 1.0) << applied.output();
    EXPECT_NE(displays().find("eDP-1"), std::string::npos) << displays();

    const auto backend = vexacolor({"backend"}, true);
    EXPECT_NE(backend.output().find("no colour manager owns the panel"), std::string::npos)
        << backend.output();
    const auto status = vexacolor({"status"}, true);
    EXPECT_EQ(status.exitCode, 0) << status.output();

    // Then a colour manager starts: from now on only colord is fed.
    startXiccd();
    const auto owned = vexacolor({"backend"}, true);
    EXPECT_NE(owned.output().find("the gamma is not written directly"), std::string::npos)
        << owned.output();
}

}  // namespace
}  // namespace vexa::desktopstack

int main(int argc, char** argv) {
    return vexa::desktopstack::runStage("xiccd stack",
                                        {"/usr/libexec/colord", "/usr/bin/xiccd", "/usr/bin/Xorg",
                                         "/usr/lib/xorg/modules/drivers/dummy_drv.so"},
                                        argc, argv);
}
