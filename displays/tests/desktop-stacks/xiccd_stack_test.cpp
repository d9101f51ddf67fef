// The desktop backend on an X11 colour stack: xiccd makes the panel's colord
// device and loads its default profile's vcgt into DUMMY0's CRTC.
#include "colour_stack.h"

namespace vexa::desktopstack {
namespace {

class XiccdStackTest : public ColourStackTest {
  protected:
    void SetUp() override {
        ColourStackTest::SetUp();
        startDaemon({"/usr/bin/xiccd"}, {{"DISPLAY", server_->name()},
                                         {"XAUTHORITY", server_->cookieFile()},
                                         {"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
        ASSERT_TRUE(waitFor([&] { return displays().find("xrandr-") != std::string::npos; }))
            << "xiccd made no device for DUMMY0";
    }
};

TEST_F(XiccdStackTest, AnApplyWithoutADisplayReachesTheScreenThroughXiccd) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"adjust", "srgb", "--brightness", "0.3"},
          std::vector<std::string>{"adjust", "dci-p3", "--brightness", "0.1"}}) {
        SCOPED_TRACE(command[1]);
        const std::vector<int> expected = expectedRamp(command);
        ASSERT_EQ(expected.size(), 768u);
        ASSERT_GT(worstStep(crtcGamma(), expected), 2.0)
            << "the screen must change for the check to mean anything";
        const auto applied = vexacolor(command);
        ASSERT_EQ(applied.exitCode, 0) << applied.output();
        EXPECT_TRUE(waitFor([&] { return worstStep(crtcGamma(), expected) <= 1.0; }))
            << "DUMMY0's gamma is off by " << worstStep(crtcGamma(), expected) << "/255\n"
            << applied.output();
    }
    const auto backend = vexacolor({"backend"});
    EXPECT_NE(backend.output().find("owns the panel"), std::string::npos) << backend.output();
}

}  // namespace
}  // namespace vexa::desktopstack

int main(int argc, char** argv) {
    return vexa::desktopstack::runStage("xiccd stack",
                                        {"/usr/libexec/colord", "/usr/bin/xiccd", "/usr/bin/Xorg",
                                         "/usr/lib/xorg/modules/drivers/dummy_drv.so"},
                                        argc, argv);
}
