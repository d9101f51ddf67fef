// The desktop backend on an X11 colour stack: xiccd makes the panel's colord
// device and loads its default profile's vcgt into DUMMY0's CRTC.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>

#include "colord/colord_client.h"
#include "desktop_publisher.h"
#include "desktop_watch.h"
#include "device_matching.h"
// Last: it includes Xlib, whose macros other headers use as names.
#include "colour_stack.h"

namespace vexa::desktopstack {
namespace {

namespace fs = std::filesystem;

class XiccdStackTest : public ColourStackTest {
  protected:
    pid_t startXiccd() {
        const pid_t xiccd =
            startDaemon({"/usr/bin/xiccd"}, {{"DISPLAY", server_->name()},
                                             {"XAUTHORITY", server_->cookieFile()},
                                             {"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
        EXPECT_TRUE(waitFor([&] { return displays().find("DUMMY0") != std::string::npos; }))
            << "xiccd made no device for DUMMY0";
        return xiccd;
    }

    static void stop(pid_t daemon) {
        ::kill(daemon, SIGTERM);
        ::waitpid(daemon, nullptr, 0);
    }

    // The panel's devices that a desktop made (xiccd's): their default
    // profile files, "" for one without a default; and how many profiles
    // of ours each display device holds.
    struct ColordState {
        std::vector<std::string> desktopDefaults;
        std::vector<int> oursPerDevice;
    };
    ColordState colordState() const {
        ColordState state;
        std::string why;
        const auto client =
            colord::ColordClient::connect(colord::ColordDeadline(std::chrono::seconds(5)), why);
        if (!client) {
            ADD_FAILURE() << why;
            return state;
        }
        try {
            for (const auto& device : client->displayDevices()) {
                int ours = 0;
                for (const auto& path : device.profiles) {
                    ours += displays::isOwnProfileFile(client->profileFilename(path)) ? 1 : 0;
                }
                state.oursPerDevice.push_back(ours);
                if (!displays::isOwnDevice(device)) {
                    state.desktopDefaults.push_back(
                        device.profiles.empty() ? ""
                                                : client->profileFilename(device.profiles.front()));
                }
            }
        } catch (const colord::ColordFailure& failure) {
            ADD_FAILURE() << failure.text;
        }
        return state;
    }

    // The vcgt of `file` at the X server's scale, red then green then blue.
    static std::vector<int> vcgtOf(const std::string& file) {
        const auto vcgt = vexacolor::fixture::readVcgt(file);
        return {vcgt.begin(), vcgt.end()};
    }

    // This process on the laptop's root and bus, running what the service's
    // colord watch does on each of its events: the newest correction
    // published again (published_ counts those that worked). Null when the
    // panel or the watch could not be had.
    std::unique_ptr<displays::DesktopWatch> watchAsTheServiceDoes() {
        ::setenv("VEXA_ROOT", laptop_.root().c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
        std::string why;
        panel_ = displays::findDesktopPanel(why);
        if (!panel_) {
            ADD_FAILURE() << why;
            return nullptr;
        }
        auto watch = std::make_unique<displays::DesktopWatch>([this](const std::string&) {
            const auto again = displays::republishToDesktops(
                *panel_, colord::ColordDeadline(displays::kColordBudget));
            published_ += again && again->ok ? 1 : 0;
        });
        if (!watch->watching()) {
            ADD_FAILURE() << "the watch did not subscribe";
            return nullptr;
        }
        return watch;
    }

    void TearDown() override {
        ::unsetenv("VEXA_ROOT");
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        ColourStackTest::TearDown();
    }

    std::optional<displays::DesktopPanel> panel_;
    std::atomic<int> published_{0};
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

// A publication that fails (colord stopped, or hung and then restarted)
// leaves the correction to the direct backend. When colord is back and the
// desktop's device appears again, the service's watch publishes the newest
// correction, the one the screen was given directly, and not the older one
// colord had held; one profile of ours per device, one file on disk.
TEST_F(XiccdStackTest, AfterAFailedPublicationColordsReturnBringsTheNewestCorrection) {
    const fs::path root = laptop_.root();
    const auto watch = watchAsTheServiceDoes();
    ASSERT_TRUE(watch);

    const fs::path hanging = temporary_.path() / "hanging_colord.py";
    vexacolor::fixture::writeKwinStandIn(hanging, "import time; time.sleep(30)", "ret = \"/\"");
    struct Case {
        const char* name;
        std::function<void()> fail, restore;
    };
    const Case cases[] = {
        {"colord stopped", [&] { bus_->stopColord(); }, [&] { ASSERT_TRUE(bus_->startColord()); }},
        {"colord hung, then restarted",
         [&] {
             bus_->stopColord();
             ASSERT_TRUE(bus_->startStandIn(hanging));
         },
         [&] {
             bus_->stopColord();
             ASSERT_TRUE(bus_->startColord());
         }},
    };
    const std::vector<std::string> older = {"adjust", "srgb", "--brightness", "0.3"};
    const std::vector<std::string> newer = {"adjust", "dci-p3", "--brightness", "0.1"};
    const std::vector<int> olderRamp = expectedRamp(older), newerRamp = expectedRamp(newer);
    ASSERT_GT(worstStep(olderRamp, newerRamp), 2.0) << "the two corrections must differ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t xiccd = startXiccd();
        const auto first = vexacolor(older, true);
        ASSERT_EQ(first.exitCode, 0) << first.output();
        ASSERT_TRUE(waitFor([&] { return worstStep(crtcGamma(), olderRamp) <= 1.0; }))
            << first.output();

        stop(xiccd);
        c.fail();
        const auto second = vexacolor(newer, true);
        ASSERT_EQ(second.exitCode, 0) << second.output();
        EXPECT_LE(worstStep(crtcGamma(), newerRamp), 1.0) << "written directly\n"
                                                          << second.output();

        const int before = published_;
        c.restore();
        xiccd = startXiccd();
        EXPECT_TRUE(waitFor([&] {
            const auto state = colordState();
            return published_ > before && state.desktopDefaults.size() == 1 &&
                   displays::isOwnProfileFile(state.desktopDefaults[0]);
        })) << displays();
        const auto state = colordState();
        ASSERT_EQ(state.desktopDefaults.size(), 1u) << displays();
        EXPECT_LE(worstStep(vcgtOf(state.desktopDefaults[0]), newerRamp), 1.0)
            << "the newest correction is the default, read back through LittleCMS";
        EXPECT_TRUE(waitFor([&] { return worstStep(crtcGamma(), newerRamp) <= 1.0; }))
            << "xiccd loads it: off by " << worstStep(crtcGamma(), newerRamp) << "/255";
        for (const int ours : state.oursPerDevice) {
            EXPECT_LE(ours, 1) << displays();
        }
        std::error_code ec;
        const auto files = fs::directory_iterator(root / "var/lib/vexa/desktop-profiles", ec);
        EXPECT_EQ(std::distance(fs::begin(files), fs::end(files)), 1);
        stop(xiccd);
    }
}

// A colord that hangs in the middle of a publication and then answers again,
// without a restart, sends no event of its own. The watch sees the silence
// mark, asks colord until it answers, and then publishes the newest
// correction, which the screen was given directly meanwhile.
TEST_F(XiccdStackTest, AColordThatAnswersAgainWithoutARestartGetsTheNewestCorrection) {
    const fs::path root = laptop_.root();
    const auto watch = watchAsTheServiceDoes();
    ASSERT_TRUE(watch);

    const std::vector<std::string> older = {"adjust", "srgb", "--brightness", "0.3"};
    const std::vector<std::string> newer = {"adjust", "dci-p3", "--brightness", "0.1"};
    const std::vector<int> newerRamp = expectedRamp(newer);
    const pid_t xiccd = startXiccd();
    const auto first = vexacolor(older, true);
    ASSERT_EQ(first.exitCode, 0) << first.output();
    ASSERT_TRUE(waitFor([&] { return worstStep(crtcGamma(), expectedRamp(older)) <= 1.0; }));

    bus_->pauseColord(true);
    const auto second = vexacolor(newer, true);
    bus_->pauseColord(false);
    ASSERT_EQ(second.exitCode, 0) << second.output();
    EXPECT_LE(worstStep(crtcGamma(), newerRamp), 1.0) << "written directly\n" << second.output();

    EXPECT_TRUE(waitFor([&] {
        const auto state = colordState();
        return published_ > 0 && state.desktopDefaults.size() == 1 &&
               worstStep(vcgtOf(state.desktopDefaults[0]), newerRamp) <= 1.0;
    })) << displays();
    const auto state = colordState();
    for (const int ours : state.oursPerDevice) {
        EXPECT_LE(ours, 1) << displays();
    }
    EXPECT_FALSE(fs::exists(root / "run/vexa/colord-silent"));
    EXPECT_TRUE(waitFor([&] { return worstStep(crtcGamma(), newerRamp) <= 1.0; }))
        << "xiccd keeps it: off by " << worstStep(crtcGamma(), newerRamp) << "/255";
    stop(xiccd);
}

}  // namespace
}  // namespace vexa::desktopstack

int main(int argc, char** argv) {
    return vexa::desktopstack::runStage("xiccd stack",
                                        {"/usr/libexec/colord", "/usr/bin/xiccd", "/usr/bin/Xorg",
                                         "/usr/lib/xorg/modules/drivers/dummy_drv.so"},
                                        argc, argv);
}
