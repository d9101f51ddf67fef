// The desktop backend on GNOME 43's colour stack on X11: mutter (--x11) and
// gsd-color as an unprivileged session user, a polkit stand-in granting
// colord's actions. mutter makes the panel's colord device and loads its
// default profile's vcgt (times the night-light curve) into DUMMY0's CRTC.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "colour_stack.h"

namespace vexa::desktopstack {
namespace {

namespace fs = std::filesystem;

constexpr int kSessionUser = 65534;  // nobody

class GnomeStackTest : public ColourStackTest {
  protected:
    void startBeforeColord() override {
        startDaemon({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "polkitd"},
                    {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
        ASSERT_TRUE(waitFor([&] {
            return systemBusCall({"/org/freedesktop/PolicyKit1/Authority",
                                  "org.freedesktop.DBus.Mock.AllowUnknown", "boolean:true"});
        }));
    }

    // A logon: the session user's bus, mutter and gsd-color; mutter makes
    // its colord device for the panel.
    // `nightLight`: the colour plugin's settings in keyfile form, which the
    // session then reads (and watches) from its home; none: in memory.
    void logOn(const std::string& nightLight = "") {
        // The session user reaches the cookie, its own folders and the
        // published profile.
        fs::permissions(temporary_.path(), fs::perms(0755));
        ::chmod(server_->cookieFile().c_str(), 0644);
        const fs::path home = temporary_.path() / "home";
        const fs::path runtime = temporary_.path() / "runtime";
        for (const auto& folder : {home, runtime}) {
            fs::create_directories(folder);
            ASSERT_EQ(::chown(folder.c_str(), kSessionUser, kSessionUser), 0);
            fs::permissions(folder, fs::perms(0700));
        }
        if (!nightLight.empty()) {
            writeSettings(nightLight);
        }
        const std::string sessionBus = "unix:path=" + (runtime / "bus").string();
        startDaemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + sessionBus},
                    {}, kSessionUser);
        ASSERT_TRUE(waitFor([&] { return fs::exists(runtime / "bus"); }));
        const std::map<std::string, std::string> session = {
            {"DISPLAY", server_->name()},
            {"XAUTHORITY", server_->cookieFile()},
            {"DBUS_SESSION_BUS_ADDRESS", sessionBus},
            {"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()},
            {"HOME", home.string()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"XDG_CURRENT_DESKTOP", "GNOME"},
            {"GSETTINGS_BACKEND", nightLight.empty() ? "memory" : "keyfile"}};
        startDaemon({"/usr/bin/mutter", "--x11", "--replace", "--sm-disable"}, session,
                    kSessionUser);
        startDaemon({"/usr/libexec/gsd-color"}, session, kSessionUser);
        ASSERT_TRUE(waitFor([&] {
            return displays().find("Owner:         nobody") != std::string::npos;
        })) << "mutter made no device for DUMMY0\n"
            << displays();
    }

    // The session's settings file, replaced whole (the session watches it).
    void writeSettings(const std::string& text) {
        const fs::path folder = temporary_.path() / "home/.config/glib-2.0/settings";
        fs::create_directories(folder);
        for (fs::path p = folder; p != temporary_.path(); p = p.parent_path()) {
            ASSERT_EQ(::chown(p.c_str(), kSessionUser, kSessionUser), 0);
        }
        const fs::path next = folder / "keyfile.next";
        std::ofstream(next) << "[org/gnome/settings-daemon/plugins/color]\n" << text;
        ASSERT_EQ(::chown(next.c_str(), kSessionUser, kSessionUser), 0);
        fs::rename(next, folder / "keyfile");
    }

    // The vendor names this machine's mutter sees, for vexacolor too.
    void shareTheMachinesVendorDatabases() {
        for (const char* file : {"/etc/udev/hwdb.bin", "/usr/lib/udev/hwdb.bin"}) {
            if (fs::exists(file)) {
                fs::create_directories(laptop_.root() /
                                       fs::path(file).relative_path().parent_path());
                fs::copy_file(file, laptop_.root() / fs::path(file).relative_path());
            }
        }
    }

    void expectOnScreen(const std::vector<std::string>& command) {
        const std::vector<int> expected = expectedRamp(command);
        ASSERT_EQ(expected.size(), 768u);
        EXPECT_TRUE(waitFor([&] { return worstStep(crtcGamma(), expected) <= 1.0; }))
            << "DUMMY0's gamma is off by " << worstStep(crtcGamma(), expected) << "/255\n"
            << displays();
    }

    std::size_t ourProfiles() const {
        const std::string all = bus_->colormgr({"get-profiles"});
        std::size_t n = 0;
        for (auto at = all.find("desktop-profiles/vexa-panel-"); at != std::string::npos;
             at = all.find("desktop-profiles/vexa-panel-", at + 1)) {
            ++n;
        }
        return n;
    }

    bool systemBusCall(const std::vector<std::string>& call) {
        std::vector<std::string> argv = {"/usr/bin/dbus-send", "--system", "--print-reply",
                                         "--dest=org.freedesktop.PolicyKit1"};
        argv.insert(argv.end(), call.begin(), call.end());
        return testsupport::runProgram(argv, {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}})
                   .exitCode == 0;
    }
};

TEST_F(GnomeStackTest, AnApplyWithoutADisplayReachesTheScreenThroughMutter) {
    logOn();
    expectAppliesReachTheScreen();
    EXPECT_NE(displays().find("Owner:         nobody"), std::string::npos)
        << "the device is mutter's, made as the session user\n"
        << displays();
}

TEST_F(GnomeStackTest, PublishedBeforeAnyoneLogsOnReachesTheScreenAtTheLogon) {
    shareTheMachinesVendorDatabases();
    const std::vector<std::string> command = {"adjust", "srgb", "--brightness", "0.3"};
    const auto applied = vexacolor(command);
    ASSERT_EQ(applied.exitCode, 0) << applied.output();
    EXPECT_NE(applied.output().find("the new devices"), std::string::npos) << applied.output();
    logOn();
    expectOnScreen(command);
}

TEST_F(GnomeStackTest, ReapplicationsLeaveOneProfileOfOurs) {
    logOn();
    for (int i = 0; i < 20; ++i) {
        const auto applied =
            vexacolor({"adjust", "srgb", "--brightness", std::to_string(0.05 * (i % 5))});
        ASSERT_EQ(applied.exitCode, 0) << applied.output();
    }
    EXPECT_EQ(ourProfiles(), 1u) << bus_->colormgr({"get-profiles"});
    expectOnScreen({"adjust", "srgb", "--brightness", std::to_string(0.05 * 4)});
}

// Night light scales each channel of the vcgt: the CRTC holds `expected`
// times one factor per channel. The factors, or nothing when the CRTC is not
// so proportional to `expected` (within 1.5/255).
std::optional<std::array<double, 3>> nightLightFactors(const std::vector<int>& crtc,
                                                       const std::vector<int>& expected) {
    if (crtc.size() != 768 || expected.size() != 768) {
        return std::nullopt;
    }
    std::array<double, 3> factors{};
    for (int c = 0; c < 3; ++c) {
        factors[c] =
            static_cast<double>(crtc[256 * c + 255]) / std::max(1, expected[256 * c + 255]);
        for (int i = 0; i < 256; ++i) {
            const int at = 256 * c + i;
            if (std::abs(crtc[at] - factors[c] * expected[at]) / 257.0 > 1.5) {
                return std::nullopt;
            }
        }
    }
    return factors;
}

TEST_F(GnomeStackTest, TheCorrectionStaysThroughANightLightStep) {
    const std::string always =
        "night-light-enabled=true\nnight-light-schedule-automatic=false\n"
        "night-light-schedule-from=0.0\nnight-light-schedule-to=23.99\n";
    logOn(always + "night-light-temperature=uint32 4500\n");
    const std::vector<std::string> command = {"adjust", "srgb", "--brightness", "0.3"};
    const std::vector<int> expected = expectedRamp(command);
    const auto applied = vexacolor(command);
    ASSERT_EQ(applied.exitCode, 0) << applied.output();

    std::optional<std::array<double, 3>> warm;
    EXPECT_TRUE(waitFor([&] {
        warm = nightLightFactors(crtcGamma(), expected);
        return warm && (*warm)[2] < 0.9;
    })) << "the correction under a 4500 K night light";
    // A step of night light: the desktop reloads the gamma, ours stays in it.
    writeSettings(always + "night-light-temperature=uint32 3000\n");
    std::optional<std::array<double, 3>> warmer;
    EXPECT_TRUE(waitFor([&] {
        warmer = nightLightFactors(crtcGamma(), expected);
        return warm && warmer && (*warmer)[2] < (*warm)[2] - 0.05;
    })) << "the correction under a 3000 K night light";
}

}  // namespace
}  // namespace vexa::desktopstack

int main(int argc, char** argv) {
    return vexa::desktopstack::runStage(
        "GNOME stack",
        {"/usr/libexec/colord", "/usr/bin/mutter", "/usr/libexec/gsd-color", "/usr/bin/Xorg",
         "/usr/lib/xorg/modules/drivers/dummy_drv.so", "/usr/lib/python3/dist-packages/dbusmock"},
        argc, argv);
}
