// The desktop backend on GNOME 43's colour stack on X11: mutter (--x11) and
// gsd-color as an unprivileged session user, a polkit stand-in granting
// colord's actions. mutter makes the panel's colord device and loads its
// default profile's vcgt (times the night-light curve) into DUMMY0's CRTC.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "datagram_receiver.h"
#include "file_contents.h"
#include "registry/registry.h"
#include "service_log.h"
#include "servicesystem/service_system.h"

// Last: it brings X11's macros.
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
            return systemBusCall("org.freedesktop.PolicyKit1",
                                 {"/org/freedesktop/PolicyKit1/Authority",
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

    // The published profile files under the laptop's root.
    std::vector<fs::path> ourProfileFiles() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry :
             fs::directory_iterator(laptop_.root() / "var/lib/vexa/desktop-profiles", ec)) {
            files.push_back(entry.path());
        }
        return files;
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

    // dbus-send's call of `destination` on the stack's bus: true when answered.
    bool systemBusCall(const std::string& destination, const std::vector<std::string>& call) {
        std::vector<std::string> argv = {"/usr/bin/dbus-send", "--system", "--print-reply",
                                         "--dest=" + destination};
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

// The real TintoSvc beside vexacolor on the laptop, on the stack's bus with
// logind and UPower stand-ins: its own re-applications at logon and lid-open
// reach DUMMY0 through colord and mutter.
class GnomeServiceStackTest : public GnomeStackTest {
  protected:
    void startBeforeColord() override {
        GnomeStackTest::startBeforeColord();
        for (const auto& [name, busName] : {std::pair{"logind", "org.freedesktop.login1"},
                                            std::pair{"upower", "org.freedesktop.UPower"}}) {
            startDaemon({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", name},
                        {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
            ASSERT_TRUE(waitFor([&] {
                return systemBusCall(busName,
                                     {"/", "org.freedesktop.DBus.Introspectable.Introspect"});
            })) << name;
        }
    }

    void SetUp() override {
        GnomeStackTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The test's own settings-store calls and log reads go to the laptop.
        ::setenv("VEXA_ROOT", laptop_.root().c_str(), 1);
        const std::uint32_t on = 1;
        vexa::registry::createKey(kLogKey);
        vexa::registry::setValue(kLogKey, "TintoSvc", vexa::registry::REG_DWORD, &on, sizeof on);
        laptop_.installPrograms({"TintoSvc"});
        laptop_.setMachineId();  // set up completely: the service re-applies
        laptop_.installRecordingStandIn("vexfw", 30);
        laptop_.installRecordingStandIn("vexgpucmd", 0);
        logOn();
        addLogindSession();
    }

    void TearDown() override {
        if (service_) {
            service_->signal(SIGTERM);
            const auto status = service_->wait();
            EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                << "TintoSvc did not stop cleanly";
        }
        if (HasFailure()) {
            std::printf("service log:\n%s\n",
                        testsupport::readFileText(tinto::serviceLogPath()).c_str());
        }
        GnomeStackTest::TearDown();
        ::unsetenv("VEXA_ROOT");
    }

    // The session logOn() started, as logind knows it: seat0's active X11
    // session "2" of the session user on the stack's display.
    void addLogindSession() {
        ASSERT_TRUE(systemBusCall(
            "org.freedesktop.login1",
            {"/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession", "string:2",
             "string:seat0", "uint32:65534", "string:nobody", "boolean:true"}));
        for (const auto& [property, value] :
             {std::pair{"Type", std::string("x11")}, std::pair{"Display", server_->name()}}) {
            ASSERT_TRUE(systemBusCall(
                "org.freedesktop.login1",
                {"/org/freedesktop/login1/session/2", "org.freedesktop.DBus.Properties.Set",
                 "string:org.freedesktop.login1.Session", std::string("string:") + property,
                 "variant:string:" + value}));
        }
    }

    // Starts the service with no display of its own and waits until it
    // tells the service manager it runs.
    void startService() {
        testsupport::DatagramReceiver manager((temporary_.path() / "notify").string());
        service_ = std::make_unique<tintosvc_test::ChildProcess>(
            std::vector<std::string>{laptop_.program("TintoSvc").string()},
            std::map<std::string, std::string>{{"VEXA_ROOT", laptop_.root().string()},
                                               {"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()},
                                               {"NOTIFY_SOCKET", manager.path()}},
            temporary_.path() / "tintosvc.out");
        for (auto status = manager.receive(std::chrono::seconds(30)); status;
             status = manager.receive(std::chrono::seconds(30))) {
            if (status->find("READY=1") != std::string::npos) {
                return;
            }
        }
        FAIL() << "TintoSvc did not report that it runs";
    }

    // The settings the re-application reads: the mode is the panel's
    // supported profile; the current profile's low bits only mark the
    // visual-mode record (bit 15) and are deliberately another mode here.
    // The command vexacolor would apply them with.
    std::vector<std::string> storeSettings(const char* mode, std::uint32_t modeCode,
                                           const char* brightness) {
        EXPECT_EQ(vexa::registry::writeDword(kSettingsKey, "CurrentProfile", 0x8001), 0u);
        EXPECT_EQ(vexa::registry::writeDword(kSettingsKey, "PanelColorProfile", modeCode), 0u);
        for (const auto& [name, text] :
             {std::pair{"CurrentRed", "0.5"}, std::pair{"CurrentGreen", "0.5"},
              std::pair{"CurrentBlue", "0.5"}, std::pair{"CurrentBrightness", brightness},
              std::pair{"CurrentContrast", "0.5"}, std::pair{"CurrentGamma", "2.2"}}) {
            EXPECT_EQ(vexa::registry::writeString(kSettingsKey, name, text), 0u);
        }
        EXPECT_EQ(vexa::registry::writeDword(kSettingsKey, "CurrentColorTemperature", 6500), 0u);
        return {"adjust", mode, "--brightness", brightness};
    }

    void setLidClosed(bool closed) {
        ASSERT_TRUE(systemBusCall("org.freedesktop.UPower",
                                  {"/org/freedesktop/UPower", "org.freedesktop.DBus.Properties.Set",
                                   "string:org.freedesktop.UPower", "string:LidIsClosed",
                                   std::string("variant:boolean:") + (closed ? "true" : "false")}));
    }

    // logind's SessionNew for session "2" (gdbus: the mock's signal takes
    // its arguments as variants, which dbus-send cannot write).
    void announceLogon() {
        const auto sent = testsupport::runProgram(
            {"/usr/bin/gdbus", "call", "--system", "--dest", "org.freedesktop.login1",
             "--object-path", "/org/freedesktop/login1", "--method",
             "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager", "SessionNew",
             "so", "[<'2'>, <objectpath '/org/freedesktop/login1/session/2'>]"},
            {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
        ASSERT_EQ(sent.exitCode, 0) << sent.output();
    }

    // The screen shows something else than `expected` before the event.
    void expectNotYetOnScreen(const std::vector<int>& expected) {
        ASSERT_EQ(expected.size(), 768u);
        ASSERT_GT(worstStep(crtcGamma(), expected), 2.0)
            << "the screen must change for the check to mean anything";
    }

    static constexpr char kLogKey[] = "SOFTWARE\\OEM\\Vexa Display Color Controller Service\\Log";
    static constexpr char kSettingsKey[] = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";
    std::unique_ptr<tintosvc_test::ChildProcess> service_;
};

TEST_F(GnomeServiceStackTest, TheServiceReappliesTheStoredSettingsWhenTheLidOpens) {
    startService();
    for (const auto& [mode, code, brightness] :
         {std::tuple{"srgb", 2u, "0.3"}, std::tuple{"dci-p3", 8u, "0.1"}}) {
        SCOPED_TRACE(mode);
        const std::vector<int> expected = expectedRamp(storeSettings(mode, code, brightness));
        setLidClosed(true);
        expectNotYetOnScreen(expected);
        setLidClosed(false);
        EXPECT_TRUE(waitFor([&] { return worstStep(crtcGamma(), expected) <= 1.0; }))
            << "DUMMY0's gamma is off by " << worstStep(crtcGamma(), expected) << "/255\n"
            << displays();
    }
    // What the desktop backend said in the shim the engine loaded is in the
    // service's own log, not on its standard error only.
    const std::string log = testsupport::readFileText(tinto::serviceLogPath());
    EXPECT_NE(log.find("| DisplayBackend | colord: "), std::string::npos) << log;
    EXPECT_NE(log.find(" is the default of "), std::string::npos) << log;
}

TEST_F(GnomeServiceStackTest, TheServiceReappliesTheStoredSettingsAfterALogon) {
    std::ofstream(laptop_.programFolder() / "TintoSvcConfiguration.ini")
        << "[DelayStart]\nSecond=1\n";
    startService();
    const std::vector<int> expected = expectedRamp(storeSettings("srgb", 2, "0.3"));
    expectNotYetOnScreen(expected);
    announceLogon();
    EXPECT_TRUE(waitFor([&] { return worstStep(crtcGamma(), expected) <= 1.0; }))
        << "DUMMY0's gamma is off by " << worstStep(crtcGamma(), expected) << "/255\n"
        << displays();
}

// After colord restarts, the service's watch gives the panel's devices what
// was last published (a tool's apply, newer than the stored settings), not a
// correction computed again from the stored settings.
TEST_F(GnomeServiceStackTest, AfterAColordRestartTheLastPublishedCorrectionReturns) {
    startService();
    const std::vector<int> stored = expectedRamp(storeSettings("srgb", 2, "0.3"));
    const std::vector<std::string> newest = {"adjust", "dci-p3", "--brightness", "0.1"};
    ASSERT_GT(worstStep(stored, expectedRamp(newest)), 2.0);
    const auto applied = vexacolor(newest);
    ASSERT_EQ(applied.exitCode, 0) << applied.output();
    expectOnScreen(newest);
    const std::vector<fs::path> published = ourProfileFiles();
    ASSERT_EQ(published.size(), 1u);

    bus_->stopColord();
    ASSERT_TRUE(bus_->startColord());
    EXPECT_TRUE(waitFor([] {
        return testsupport::readFileText(tinto::serviceLogPath())
                   .find("colord restarted: the last published correction again: colord: ") !=
               std::string::npos;
    }));
    EXPECT_EQ(ourProfileFiles(), published);
    EXPECT_EQ(ourProfiles(), 1u) << bus_->colormgr({"get-profiles"});
    // colord made its devices anew; each of the panel's holds the profile.
    const std::string devices = displays();
    EXPECT_NE(devices.find(published[0].string()), std::string::npos) << devices;
}

}  // namespace
}  // namespace vexa::desktopstack

int main(int argc, char** argv) {
    return vexa::desktopstack::runStage(
        "GNOME stack",
        {"/usr/libexec/colord", "/usr/bin/mutter", "/usr/libexec/gsd-color", "/usr/bin/Xorg",
         "/usr/lib/xorg/modules/drivers/dummy_drv.so", "/usr/lib/python3/dist-packages/dbusmock",
         "/usr/bin/gdbus"},
        argc, argv);
}
