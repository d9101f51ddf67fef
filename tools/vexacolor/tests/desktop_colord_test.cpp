// The desktop backend against a real colord on a private system bus: the
// panel's devices made the ways the desktops make them get the correction
// as their default profile, with the vcgt the panel would otherwise be
// given; before anyone logs on the devices are created under every id the
// desktops use; re-applications leave one profile; a
// colord that is absent, refuses, dies mid-publish or answers slowly is
// named and leaves nothing behind; a mode profile does not displace the
// correction as the default.
#include <md5.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "desktop_watch.h"
#include "private_colord.h"
#include "records/record_builder.h"
#include "text/hex_text.h"
#include "vexacolor_fixture.h"

namespace {

namespace fs = std::filesystem;

using vexa::recordgen::buildRecord;
using vexa::testsupport::ProgramRun;
using vexa::vexacolor::fixture::PrivateSystemBus;
using vexa::vexacolor::fixture::readVcgt;
using vexa::vexacolor::fixture::VexacolorTest;
using vexa::vexacolor::fixture::writeKwinStandIn;
using vexa::vexacolor::fixture::writeVendorDatabases;

// The simulated panel: AUO, model descriptor "Vexa 14 FHD", serial number 0.
constexpr const char* kModelSerial = "Vexa 14 FHD-0x00000000";

// Gives the hash in the lowercase hex form used for the OutputEdidMd5 property. The bytes must be
// the simulated panel's own EDID for a device to match by it.
std::string md5Hex(const std::vector<std::uint8_t>& bytes) {
    std::uint8_t digest[MD5_DIGEST_LENGTH];
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, bytes.data(), bytes.size());
    MD5Final(digest, &context);
    return vexa::lowercaseHex(digest);
}

// Moves on by one character after each hit, so overlapping occurrences count as well. An empty
// result of a command simply counts as 0.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Sets up a simulated laptop with the desktop backend selected and a private system bus. colord is
// not on that bus until a test starts it, so a test can also run with none or with a scripted one.
// The helpers drive colord from outside, through dbus-send and colormgr, so the checks do not rest
// on vexacolor's own report.
class DesktopColordTest : public VexacolorTest {
  protected:
    void SetUp() override {
        VexacolorTest::SetUp();
        laptop_.addPanel();
        writeBeside("DisplayColorProfile.bin", buildRecord({}));
        laptop_.registerDriver({"vexa-register-display"});
        // Names the backend outright, so a failing colord shows as a failure and is not hidden by
        // the choice of another backend. Tests of the automatic choice overwrite this.
        setBackend("desktop");
        bus_.emplace(folder_);
        systemBus_ = bus_->address();
    }

    // Opening the stream truncates the file, so a later call replaces the setting. The temporary
    // stream is closed at the end of the statement, before any program reads the file.
    void setBackend(const std::string& backend) {
        fs::create_directories(root_ / "etc/vexa");
        std::ofstream(root_ / "etc/vexa/display.conf") << "backend = " << backend << "\n";
    }

    void startColord() {
        if (!bus_->startColord()) {
            GTEST_SKIP() << "colord needs root and /usr/libexec/colord (package colord)";
        }
    }

    // The ramp the simulated Intel panel receives for `command`, at 16-bit
    // full scale: what the desktop profile's vcgt must hold.
    std::vector<int> rampOfSimulatedPanel(const std::vector<std::string>& command) {
        // A second laptop in its own folder, so its run does not touch the profiles and records of
        // the laptop under test. It has the same panel and the same calibration record, which
        // makes the two corrections comparable.
        vexa::fixtures::SimulatedLaptop reference(folder_ / "reference",
                                                  vexa::testsupport::buildTree());
        reference.installPrograms({"vexacolor"});
        reference.addPanel();
        reference.writeBeside("DisplayColorProfile.bin", buildRecord({}));
        reference.registerDriver();
        std::vector<std::string> argv = command;
        argv.insert(argv.begin(), reference.program("vexacolor").string());
        const auto run = vexa::testsupport::runProgram(argv, {{"VEXA_ROOT", reference.root()}});
        EXPECT_EQ(run.exitCode, 0) << run.output();
        const auto bytes = vexa::testsupport::readFileBytes(
            reference.root() / "run/vexa/display-sim/intel/gamma-ramp.bin");
        std::vector<int> ramp;
        // Each entry is two bytes, low byte first, and 65280 (0xFF00) is its full scale. The bytes
        // 00 FF give 65280 and become 65535; 00 80 give 32768 and become 32896. An odd byte at the
        // end would be ignored.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            ramp.push_back(
                static_cast<int>(std::lround((bytes[i] | bytes[i + 1] << 8) * 65535.0 / 65280.0)));
        }
        return ramp;
    }

    // colord's device of `id` as the desktops create it (Kind display).
    void createDesktopDevice(const std::string& id, const std::string& properties) {
        // dbus-send reads the dict as keys and values in turn, separated by commas. `properties`
        // therefore needs at least one complete pair, and no value in it may contain a comma.
        const auto created = vexa::testsupport::runProgram(
            {"/usr/bin/dbus-send", "--system", "--print-reply",
             "--dest=org.freedesktop.ColorManager", "/org/freedesktop/ColorManager",
             "org.freedesktop.ColorManager.CreateDevice", "string:" + id, "string:normal",
             "dict:string:string:Kind,display," + properties},
            {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
        ASSERT_EQ(created.exitCode, 0) << created.output();
    }

    // Reads the path from colormgr's printed text; 9 is the length of "Filename:". The value runs
    // to the end of the line, so paths with spaces stay whole. Without such a line the result is
    // empty, which the tests take as "no default".
    std::string defaultProfileOf(const std::string& id) const {
        const std::string text = bus_->colormgr({"device-get-default-profile", id});
        const auto at = text.find("Filename:");
        if (at == std::string::npos) {
            return "";
        }
        const auto start = text.find_first_not_of(' ', at + 9);
        return text.substr(start, text.find('\n', start) - start);
    }

    fs::path profileFolder() const { return root_ / "var/lib/vexa/desktop-profiles"; }

    std::vector<fs::path> profileFiles() const {
        std::vector<fs::path> files;
        std::error_code ec;
        // With the error code given, a folder that does not exist yields an empty list and does
        // not throw. Tests that expect no profile left behind depend on this. The order of entries
        // is unspecified, so callers check for a single file before using the first.
        for (const auto& entry : fs::directory_iterator(profileFolder(), ec)) {
            files.push_back(entry.path());
        }
        return files;
    }

    std::string displays() const { return bus_->colormgr({"get-devices-by-kind", "display"}); }

    struct TimedRun {
        ProgramRun run;
        std::chrono::steady_clock::duration took;
    };

    // `vexacolor apply srgb` against a stand-in colord whose GetDevicesByKind
    // and CreateProfileWithFd run `listCode` and `importCode` (no colord at
    // all when `listCode` is null), stopped afterwards.
    TimedRun applyAgainstStandIn(const char* listCode, const char* importCode);

    // Empty until SetUp has run. The helpers dereference it without a check, so none may be called
    // earlier.
    std::optional<PrivateSystemBus> bus_;
};

// Compares entry by entry and allows a difference of 1, since the expected ramp was itself rounded
// when it was scaled to 16 bits. Both sizes are checked first because the loop indexes both
// vectors up to 768.
void expectVcgt(const std::string& file, const std::vector<int>& expected) {
    const auto vcgt = readVcgt(file);
    ASSERT_EQ(vcgt.size(), 768u) << file;
    ASSERT_EQ(expected.size(), 768u);
    for (std::size_t i = 0; i < 768; ++i) {
        ASSERT_LE(std::abs(vcgt[i] - expected[i]), 1) << "entry " << i;
    }
}

TEST_F(DesktopColordTest, TheDesktopsDevicesOfThePanelGetTheCorrectionAsDefault) {
    startColord();
    const std::string md5 = md5Hex(vexa::fixtures::buildEdid({}));
    struct Case {
        const char* desktop;
        std::string id;
        std::string properties;
    };
    // Each device offers different evidence for the match: the first the connector name as its id
    // and the embedded mark, the second the EDID's hash and the connector, the third only vendor,
    // model and serial number, with the vendor cut to "AU".
    const Case cases[] = {
        {"KWin", "eDP-1", "Embedded,true"},
        {"xiccd", std::string("xrandr-") + kModelSerial,
         "Model,Vexa 14 FHD,Serial,0x00000000,OutputEdidMd5," + md5 + ",XRANDR_name,eDP-1"},
        {"colord shortening the vendor", "xrandr-AU Optronics-Vexa 14 FHD-0x00000000",
         "Vendor,AU,Model,Vexa 14 FHD,Serial,0x00000000"},
    };
    // The devices have to exist before the apply; without them vexacolor makes devices of its own,
    // as the next test shows.
    for (const auto& c : cases) {
        createDesktopDevice(c.id, c.properties);
    }
    // Another monitor of the same model: a different EDID.
    createDesktopDevice("xrandr-external",
                        "Model,Vexa 14 FHD,Serial,0x00000000,OutputEdidMd5,"
                        "00000000000000000000000000000000");
    // Counted after the external monitor was added, so the number is 4: three for the panel and
    // one that must stay untouched. The same count after the apply shows that no device was
    // created.
    const std::size_t devices = count(displays(), "Device ID:");

    const ProgramRun applied = vexacolor({"apply", "srgb"});
    ASSERT_EQ(applied.exitCode, 0) << applied.output();
    const auto files = profileFiles();
    // A fatal check, because files[0] is used next.
    ASSERT_EQ(files.size(), 1u) << applied.output();
    const std::string ours = files[0].string();
    EXPECT_NE(applied.output().find(ours + " is the default of"), std::string::npos)
        << applied.output();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(defaultProfileOf(c.id), ours) << displays();
    }
    EXPECT_EQ(defaultProfileOf("xrandr-external"), "") << "another monitor is left alone";
    EXPECT_EQ(count(displays(), "Device ID:"), devices) << "no device added beside the desktops'";
    expectVcgt(ours, rampOfSimulatedPanel({"apply", "srgb"}));

    // The compositor reads the file as the session user.
    struct stat file {
    }, folder{};
    ASSERT_EQ(::stat(ours.c_str(), &file), 0);
    ASSERT_EQ(::stat(profileFolder().c_str(), &folder), 0);
    // The mask keeps the setuid, setgid and sticky bits along with the permissions, so none of
    // those may be set either.
    EXPECT_EQ(file.st_mode & 07777, 0644u);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);

    const ProgramRun status = vexacolor({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.output();
    // One line for each of the panel's three devices; the external monitor must not add a fourth.
    EXPECT_EQ(count(status.output(), "is the default"), 3u) << status.output();
}

TEST_F(DesktopColordTest, BeforeLogonTheDevicesAreMadeUnderEveryIdTheDesktopsUse) {
    startColord();
    struct Case {
        const char* databases;
        bool installed;
        std::vector<std::string> ids;
    };
    // The order matters: the second case writes vendor databases into the root folder and nothing
    // removes them, so the case without databases has to run first. Without them the vendor part
    // of the id is "AUO"; with them each of the two differing names gives an id of its own.
    const Case cases[] = {
        {"neither database",
         false,
         {"xrandr-AUO-Vexa 14 FHD-0x00000000", "xrandr-Vexa 14 FHD-0x00000000", "eDP-1"}},
        {"hwdb and pnp.ids with different names",
         true,
         {"xrandr-AU Optronics Corp-Vexa 14 FHD-0x00000000",
          "xrandr-AU Optronics-Vexa 14 FHD-0x00000000", "xrandr-Vexa 14 FHD-0x00000000", "eDP-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.databases);
        // A fresh colord keeps one case's devices out of the next count. The "xrandr-AUO-" device
        // left over from the first case would make five where the second expects four.
        bus_->stopColord();
        startColord();
        if (c.installed) {
            ASSERT_TRUE(writeVendorDatabases(root_, "AU Optronics Corp", "AU Optronics"));
        }
        const ProgramRun applied = vexacolor({"apply", "srgb"});
        ASSERT_EQ(applied.exitCode, 0) << applied.output();
        EXPECT_EQ(count(displays(), "Device ID:"), c.ids.size()) << displays();
        const auto files = profileFiles();
        // The profile folder is not emptied between the cases, so a single file also shows that
        // the second apply left no extra one beside the first.
        ASSERT_EQ(files.size(), 1u);
        for (const auto& id : c.ids) {
            EXPECT_EQ(defaultProfileOf(id), files[0].string()) << id << "\n" << displays();
        }
    }
}

TEST_F(DesktopColordTest, ReapplyingLeavesOneProfileOfOursPerDevice) {
    startColord();
    createDesktopDevice("eDP-1", "Embedded,true");
    // Steps through seven values, 0.00 to 0.30. Neighbouring applications thus always differ,
    // while earlier corrections come round again. The last of the 100 is step 99, and 99 % 7 = 1
    // gives 0.05.
    const auto brightness = [](int step) { return std::to_string(0.05 * (step % 7)); };
    constexpr int kApplications = 100;
    for (int i = 0; i < kApplications; ++i) {
        const ProgramRun adjusted = vexacolor({"adjust", "srgb", "--brightness", brightness(i)});
        ASSERT_EQ(adjusted.exitCode, 0) << adjusted.output();
    }
    // Leftovers are looked for in three places: files in the folder, profiles attached to the
    // device, and profiles registered with colord. Each can grow without the others showing it.
    const auto files = profileFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(defaultProfileOf("eDP-1"), files[0].string());
    const std::string device = bus_->colormgr({"find-device", "eDP-1"});
    EXPECT_EQ(count(device, "Profile "), 1u) << device;
    const std::string all = bus_->colormgr({"get-profiles"});
    EXPECT_EQ(count(all, profileFolder().string()), 1u) << "no stale profile stays registered\n"
                                                        << all;

    // The same correction again is the same profile, and changes nothing.
    const ProgramRun again =
        vexacolor({"adjust", "srgb", "--brightness", brightness(kApplications - 1)});
    ASSERT_EQ(again.exitCode, 0) << again.output();
    // Comparing the lists compares the paths, so the same correction must come back under the same
    // file name and not merely as one file.
    EXPECT_EQ(profileFiles(), files);
    EXPECT_EQ(count(bus_->colormgr({"get-profiles"}), profileFolder().string()), 1u);
}

TEST_F(DesktopColordTest, TheUsersOwnDefaultIsReportedAndLeftUntilTheNextApply) {
    startColord();
    createDesktopDevice("eDP-1", "Embedded,true");
    ASSERT_EQ(vexacolor({"apply", "srgb"}).exitCode, 0);
    // The user picks the sRGB profile colord ships, in the desktop's settings.
    const std::string imported = bus_->colormgr({"find-profile-by-filename", "sRGB.icc"});
    const auto idAt = imported.find("Profile ID:");
    if (idAt == std::string::npos) {
        GTEST_SKIP() << "colord has no sRGB.icc here (package colord-data)";
    }
    // 11 is the length of "Profile ID:". The id is the rest of that line after the padding.
    const auto idStart = imported.find_first_not_of(' ', idAt + 11);
    const std::string id = imported.substr(idStart, imported.find('\n', idStart) - idStart);
    bus_->colormgr({"device-add-profile", "eDP-1", id});
    // colord only accepts a default that already belongs to the device, so the profile is added
    // first.
    bus_->colormgr({"device-make-profile-default", "eDP-1", id});

    const ProgramRun status = vexacolor({"status"});
    // The user's choice means the correction is not in effect, hence exit code 1. The default is
    // read again below to show that asking for the status did not change it back.
    EXPECT_EQ(status.exitCode, 1) << status.output();
    EXPECT_NE(status.output().find("chosen since"), std::string::npos) << status.output();
    EXPECT_NE(defaultProfileOf("eDP-1").find("sRGB"), std::string::npos);

    ASSERT_EQ(vexacolor({"apply", "srgb"}).exitCode, 0);
    EXPECT_EQ(defaultProfileOf("eDP-1"), profileFiles().at(0).string());
}

// With a null `listCode` nothing is started, and the program meets a bus without colord.
// stopColord runs in either case, so the next call finds the bus free.
DesktopColordTest::TimedRun DesktopColordTest::applyAgainstStandIn(const char* listCode,
                                                                   const char* importCode) {
    if (listCode != nullptr) {
        const fs::path standIn = folder_ / "colord_standin.py";
        writeKwinStandIn(standIn, listCode, importCode);
        EXPECT_TRUE(bus_->startStandIn(standIn));
    }
    // The clock starts after the scripted colord is up, so only vexacolor's own run is measured
    // against the limits.
    const auto started = std::chrono::steady_clock::now();
    ProgramRun applied = vexacolor({"apply", "srgb"});
    const auto took = std::chrono::steady_clock::now() - started;
    bus_->stopColord();
    return {std::move(applied), took};
}

TEST_F(DesktopColordTest, AColordThatIsAbsentRefusesOrDiesIsNamedAndLeavesNothing) {
    // Gets the cases that fail in the import past the listing, so that the failure falls in the
    // middle of a publication.
    const char* listed = "ret = [\"/org/freedesktop/ColorManager/devices/kwin\"]";
    struct Case {
        const char* name;
        const char* list;
        const char* import;
        const char* expected;
    };
    // The cases fail at successive stages: no service, an error from the listing, a process that
    // exits during the import, and an import that sleeps for 30 s. The last sleeps twice as long
    // as the 15 s limit below, so it passes only if vexacolor gives up by itself.
    const Case cases[] = {
        {"absent", nullptr, nullptr, "colord is not on the system bus"},
        {"refusing through polkit",
         "raise dbus.exceptions.DBusException(\"failed to obtain "
         "org.freedesktop.color-manager.create-profile auth\", "
         "name=\"org.freedesktop.ColorManager.Failed\")",
         "ret = \"/\"", "create-profile auth"},
        // Gone without an answer: the bus daemon's reason, not a timeout.
        {"killed in the middle of a publish", listed, "import os; os._exit(1)",
         "into colord: Message recipient disconnected"},
        {"hanging", listed, "import time; time.sleep(30)", "did not answer in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [applied, took] = applyAgainstStandIn(c.list, c.import);
        EXPECT_EQ(applied.exitCode, 1) << applied.output();
        EXPECT_NE(applied.output().find(c.expected), std::string::npos) << applied.output();
        EXPECT_TRUE(profileFiles().empty()) << "no profile left behind";
        EXPECT_LT(took, std::chrono::seconds(15)) << "every colord call is bounded";
    }
}

// The probe of the choice, the publication and the read-back of one apply
// share 2 s: a colord slow at every step fails the apply at the step where
// the time ran out, though each step alone would be in time.
TEST_F(DesktopColordTest, OneApplyGivesColordTwoSecondsInAll) {
    // Each slow call takes 0.8 s. Two of them fit into the 2 s with 1.6 s used, while a third
    // would end only at 2.4 s. "importing" in the expected text shows that the time ran out in
    // that step.
    const char* slowList =
        "import time; time.sleep(0.8); ret = [\"/org/freedesktop/ColorManager/devices/kwin\"]";
    struct Case {
        const char* name;
        const char* backend;
        const char* list;
        const char* import;
        std::vector<std::string> expected;
    };
    // The first two cases must fail in the import whether the backend is named or chosen. In the
    // third the listing itself never answers in time, so the automatic choice has to go on, which
    // "(DRM: " in the output shows.
    const Case cases[] = {
        {"slow at each step, desktop",
         "desktop",
         slowList,
         "import time; time.sleep(0.8); ret = \"/\"",
         {"importing ",
          "colord did not answer in time (the 2 s one apply may spend on colord ran "
          "out)"}},
        {"slow at each step, auto",
         "auto",
         slowList,
         "import time; time.sleep(0.8); ret = \"/\"",
         {"importing ", "(the 2 s one apply may spend on colord ran out)"}},
        {"silent, auto: the next backends are tried",
         "auto",
         "import time; time.sleep(30)",
         "ret = \"/\"",
         {"listing colord's displays: colord did not answer in time (the 2 s", "(DRM: "}},
    };
    // Each run leaves a file marking colord as silent. Removing it below both proves that it was
    // written and keeps the next case from skipping colord on account of the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setBackend(c.backend);
        const auto [applied, took] = applyAgainstStandIn(c.list, c.import);
        // colord is taken as silent for 2 s after it let a call time out.
        EXPECT_TRUE(fs::remove(root_ / "run/vexa/colord-silent")) << applied.output();
        EXPECT_EQ(applied.exitCode, 1) << applied.output();
        for (const auto& text : c.expected) {
            EXPECT_NE(applied.output().find(text), std::string::npos) << applied.output();
        }
        EXPECT_TRUE(profileFiles().empty()) << "no profile left behind";
        // The bound itself, with room for starting the program.
        EXPECT_LT(took, std::chrono::milliseconds(3500)) << applied.output();
    }
}

TEST_F(DesktopColordTest, AutoPublishesWhenColordIsThereAndSaysWhy) {
    setBackend("auto");
    // colord has not been started yet, and this simulated laptop offers the automatic choice
    // nothing else, so there is no backend and the reason has to name colord.
    const ProgramRun without = vexacolor({"backend"});
    EXPECT_EQ(without.exitCode, 1) << without.output();
    EXPECT_NE(without.output().find("colord is not on the system bus"), std::string::npos)
        << without.output();

    startColord();
    createDesktopDevice("eDP-1", "Embedded,true");
    const ProgramRun chosen = vexacolor({"backend"});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.output();
    EXPECT_NE(chosen.output().find("backend desktop"), std::string::npos) << chosen.output();
    // The reason must name the device created above, which ties the choice to the panel and not
    // merely to colord being present.
    EXPECT_NE(chosen.output().find("owns the panel (colord device eDP-1)"), std::string::npos)
        << chosen.output();
    const ProgramRun applied = vexacolor({"apply", "srgb"});
    EXPECT_EQ(applied.exitCode, 0) << applied.output();
    EXPECT_EQ(defaultProfileOf("eDP-1"), profileFiles().at(0).string());
}

// The service's watch on colord: a desktop's device of the panel and a
// restarted colord ask for the profile again; our own devices, other
// monitors' and other kinds do not.
TEST_F(DesktopColordTest, TheWatchAsksAgainForNewDesktopDevicesAndARestartedColord) {
    startColord();
    ::setenv("VEXA_ROOT", root_.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
    // The callback and the test share these three. They are declared before the watch, so they are
    // destroyed after it, and a late callback cannot reach a dead lock or vector.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> reasons;
    vexa::displays::DesktopWatch watch([&](const std::string& reason) {
        const std::lock_guard<std::mutex> hold(lock);
        reasons.push_back(reason);
        changed.notify_all();
    });
    ASSERT_TRUE(watch.watching());
    // Returns a copy made under the lock. If fewer than `n` reasons arrive within 5 s it returns
    // what there is, and the size check after the call then fails instead of the test hanging.
    const auto waitFor = [&](std::size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(5), [&] { return reasons.size() >= n; });
        return reasons;
    };

    // The two devices that must be ignored are created first. Had either of them asked for the
    // profile, its reason would come ahead of eDP-1's and the check of seen[0] would fail.
    createDesktopDevice("xrandr-external", "Model,Other,Serial,1");
    createDesktopDevice("VexaOwn", "Embedded,true,VexaPanelDevice,true");
    createDesktopDevice("eDP-1", "Embedded,true");
    auto seen = waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    // The reason contains the device's object path. D-Bus allows no '-' there, so "eDP-1" appears
    // as "eDP_1".
    EXPECT_NE(seen[0].find("eDP_1"), std::string::npos)
        << "only the desktop's device of the panel: " << seen[0];

    // The watch stays alive across the restart, so it must notice the new colord by itself. No
    // device is created afterwards, which leaves the restart as the only cause of the second
    // reason.
    bus_->stopColord();
    startColord();
    seen = waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "colord restarted");
    ::unsetenv("VEXA_ROOT");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace

// create-profile writes the mode's profile, which has no vcgt, and the
// system's store makes it the panel's default; in colord it joins the
// panel's devices but leaves the correction as their default, or the
// compositor would load a linear ramp.
TEST_F(DesktopColordTest, AModeProfileLeavesTheCorrectionTheDefault) {
    startColord();
    createDesktopDevice("eDP-1", "Embedded,true");
    ASSERT_EQ(vexacolor({"enable-management"}).exitCode, 0);
    const ProgramRun applied = vexacolor({"apply", "srgb"});
    ASSERT_EQ(applied.exitCode, 0) << applied.output();
    // Remembered before create-profile runs, so the later check compares with the path from before
    // the change. at() throws on an empty list, which fails the test.
    const std::string correction = profileFiles().at(0).string();

    const ProgramRun created = vexacolor({"create-profile", "adobe-rgb"});
    EXPECT_EQ(created.exitCode, 0) << created.output();
    EXPECT_NE(created.output().find("whose default stays the correction profile"),
              std::string::npos)
        << created.output();
    EXPECT_EQ(defaultProfileOf("eDP-1"), correction);
    const std::string listed = vexacolor({"profiles"}).output();
    EXPECT_NE(listed.find("Vexa Color Profile_AdobeRGB.icc"), std::string::npos)
        << "the mode profile is associated with the device\n"
        << listed;
    // The expected ramp is still that of srgb although the new profile is for adobe-rgb: creating
    // a mode's profile must not change the correction already applied.
    expectVcgt(defaultProfileOf("eDP-1"), rampOfSimulatedPanel({"apply", "srgb"}));
}
