// vexacolor and colord: the panel's profiles mirrored into a real colord on a
// private system bus, the calibration profile's vcgt tag against the ramp the
// simulated panel received, and a colord that answers with errors or
// vanishes.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>

#include "icc_profile.h"
#include "private_colord.h"
#include "records/record_builder.h"
#include "vexacolor_fixture.h"

namespace {

namespace fs = std::filesystem;

using vexa::recordgen::buildRecord;
using vexa::testsupport::linesOf;
using vexa::testsupport::ProgramRun;
using vexa::vexacolor::fixture::PrivateSystemBus;
using vexa::vexacolor::fixture::readVcgt;
using vexa::vexacolor::fixture::VexacolorLaptopTest;
using vexa::vexacolor::fixture::writeVendorDatabases;

// The device GNOME would create for the simulated panel (AUO, model
// descriptor "Vexa 14 FHD", serial number 0), the vendor's name taken from
// the test's own hardware database; then the ids without the vendor (xiccd)
// and KWin's.
constexpr const char* kPanelDeviceId = "xrandr-AU Optronics-Vexa 14 FHD-0x00000000";
constexpr std::size_t kDesktopIds = 3;

// Resumes one character after the last hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class VexacolorColordTest : public VexacolorLaptopTest {
  protected:
    void SetUp() override {
        // root_, folder_ and systemBus_ belong to the base fixture, so its SetUp runs before they
        // are used here.
        VexacolorLaptopTest::SetUp();
        writeBeside("DisplayColorProfile.bin", buildRecord({}));
        ASSERT_TRUE(writeVendorDatabases(root_, "AU Optronics", "AU Optronics"));
        bus_.emplace(folder_);
        systemBus_ = bus_->address();
    }

    void startColord() {
        if (!bus_->startColord()) {
            GTEST_SKIP() << "colord needs root and /usr/libexec/colord (package colord)";
        }
    }

    std::string colorDirectory() const { return (root_ / "usr/local/share/color/icc").string(); }

    std::string displays() const { return bus_->colormgr({"get-devices-by-kind", "display"}); }

    // Optional because the bus can only be built in SetUp, once folder_ is known; destroying it
    // ends colord and the daemon.
    std::optional<PrivateSystemBus> bus_;
};

// Creates two mode profiles in turn, the second one twice, against a real colord. The default has
// to follow the newest mode while the devices stay the same.
TEST_F(VexacolorColordTest, ModeProfilesBecomeTheDefaultOfThePanelsDevice) {
    startColord();
    ASSERT_EQ(vexacolor({"enable-management"}).exitCode, 0);

    const ProgramRun srgb = vexacolor({"create-profile", "srgb"});
    EXPECT_EQ(srgb.exitCode, 0) << srgb.output();
    const std::string srgbFile = colorDirectory() + "/Vexa Color Profile_sRGB.icc";
    EXPECT_NE(srgb.output().find("colord: default profile of " + std::string(kPanelDeviceId)),
              std::string::npos)
        << srgb.output();
    EXPECT_NE(srgb.output().find(" is " + srgbFile), std::string::npos) << srgb.output();
    EXPECT_NE(srgb.output().find("Switching color profile...Success!"), std::string::npos);
    // The output above is only what vexacolor claims; from here colord itself is asked through
    // colormgr.
    const std::string devices = displays();
    EXPECT_NE(devices.find(kPanelDeviceId), std::string::npos) << devices;
    EXPECT_NE(devices.find("Embedded:      Yes"), std::string::npos) << devices;
    EXPECT_NE(bus_->colormgr({"device-get-default-profile", kPanelDeviceId}).find(srgbFile),
              std::string::npos);

    const ProgramRun adobe = vexacolor({"create-profile", "adobe-rgb"});
    EXPECT_EQ(adobe.exitCode, 0) << adobe.output();
    const std::string adobeFile = colorDirectory() + "/Vexa Color Profile_AdobeRGB.icc";
    EXPECT_NE(bus_->colormgr({"device-get-default-profile", kPanelDeviceId}).find(adobeFile),
              std::string::npos)
        << "the second mode replaces the default";
    // Counted after the second mode, so a device created anew for it would push the number above
    // three.
    EXPECT_EQ(count(displays(), "Device ID:"), kDesktopIds) << "one device per desktop id";

    // The same mode again: colord already holds the identical profile.
    const ProgramRun again = vexacolor({"create-profile", "adobe-rgb"});
    EXPECT_EQ(again.exitCode, 0) << again.output();

    const ProgramRun listed = vexacolor({"profiles"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output();
    EXPECT_NE(listed.output().find("colord device " + std::string(kPanelDeviceId)),
              std::string::npos)
        << listed.output();
    EXPECT_NE(listed.output().find(adobeFile + " (default)"), std::string::npos) << listed.output();
    EXPECT_NE(listed.output().find("Vexa Color Profile_AdobeRGB.icc (default)"), std::string::npos)
        << "the system's own association is listed too\n"
        << listed.output();
}

// Three devices exist before vexacolor runs: one with the id a desktop uses, one with another
// serial, and one with an unfamiliar id but matching vendor, model and serial. The first and the
// last must get the profile, the other must not, and no fourth may appear.
TEST_F(VexacolorColordTest, TheDesktopsDeviceForThePanelIsReused) {
    startColord();
    // A desktop names the vendor by its full name, so the ids differ; the
    // EDID's vendor, model and serial match.
    const std::string desktopId = "xrandr-AU Optronics-Vexa 14 FHD-0x00000000";
    const std::string created = bus_->colormgr({"create-device", desktopId, "normal", "display"});
    ASSERT_NE(created.find(desktopId), std::string::npos) << created;
    // These two call CreateDevice directly so that they can carry metadata. dbus-send reads the
    // dict argument as alternating keys and values, here Kind=display, Vendor=AUO, Model=Vexa 14
    // FHD and so on, so a value must not contain a comma.
    for (const auto& [id, serial] :
         {std::pair{"xrandr-AU Optronics-Vexa 14 FHD-0x00000001", "0x00000001"},
          std::pair{"xrandr-AU Optronics-Vexa 14 FHD-0x00000000-b", "0x00000000"}}) {
        const auto created = vexa::testsupport::runProgram(
            {"/usr/bin/dbus-send", "--system", "--print-reply",
             "--dest=org.freedesktop.ColorManager", "/org/freedesktop/ColorManager",
             "org.freedesktop.ColorManager.CreateDevice", std::string("string:") + id,
             "string:normal",
             std::string("dict:string:string:Kind,display,Vendor,AUO,Model,Vexa 14 FHD,Serial,") +
                 serial + ",Embedded,true"},
            {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
        ASSERT_EQ(created.exitCode, 0) << created.output();
    }
    // The baseline is taken once the devices above exist and before vexacolor runs, so the
    // comparison at the end shows only what publishing added.
    const size_t before = count(displays(), "Device ID:");

    ASSERT_EQ(vexacolor({"enable-management"}).exitCode, 0);
    const ProgramRun r = vexacolor({"create-profile", "srgb"});
    EXPECT_EQ(r.exitCode, 0) << r.output();
    // The desktop's device by its id, and the embedded device of the same
    // vendor, model and serial; not the one of another serial.
    for (const std::string& id : {desktopId, desktopId + "-b"}) {
        EXPECT_NE(bus_->colormgr({"device-get-default-profile", id}).find("sRGB.icc"),
                  std::string::npos)
            << id << "\n"
            << r.output();
    }
    // Replacing the last character turns the serial 0x00000000 into 0x00000001, which is the id of
    // the device with the other serial.
    EXPECT_EQ(bus_->colormgr({"device-get-default-profile",
                              desktopId.substr(0, desktopId.size() - 1) + "1"})
                  .find("sRGB.icc"),
              std::string::npos);
    EXPECT_EQ(count(displays(), "Device ID:"), before) << "no device was added";
}

// The bus runs, but nothing owns the colord name on it. create-profile still succeeds and mentions
// this in its fourth line, while publish fails.
TEST_F(VexacolorColordTest, WithoutColordTheOutputGainsOneLine) {
    ASSERT_EQ(vexacolor({"enable-management"}).exitCode, 0);
    const ProgramRun r = vexacolor({"create-profile", "srgb"});
    EXPECT_EQ(r.exitCode, 0) << r.output();
    // Compares the whole output, so an extra, missing or reordered line fails the test as well as
    // a changed one.
    EXPECT_EQ(linesOf(r.output()), (std::vector<std::string>{
                                       "Enter icc function", "Create icc profile...Success!",
                                       "Switching color profile...Success!",
                                       "colord is not on the system bus; desktops were not told",
                                       "vexacolor: profile written and made the panel's default"}));

    const ProgramRun published = vexacolor({"publish", "srgb"});
    EXPECT_EQ(published.exitCode, 1) << "publishing is the command's whole purpose";
    EXPECT_NE(published.output().find("colord is not on the system bus"), std::string::npos);
    // With no colord to ask, the default mark listed here has to come from the system's own
    // association.
    const ProgramRun listed = vexacolor({"profiles"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output();
    EXPECT_NE(listed.output().find("Vexa Color Profile_sRGB.icc (default)"), std::string::npos);
}

// Looks only for the tag's presence and reads no curves. A profile that cannot be opened gives
// false as well.
bool hasVcgt(const std::string& path) {
    cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
    const bool has = profile != nullptr && cmsIsTag(profile, cmsSigVcgtTag);
    if (profile != nullptr) {
        cmsCloseProfile(profile);
    }
    return has;
}

// For each mode, apply leaves the ramp the simulated panel received in gamma-ramp.bin, and publish
// then writes the profiles. Both the calibrated file and the desktop profile must give back that
// same ramp through readVcgt.
TEST_F(VexacolorColordTest, CalibrationProfileCarriesTheRampsThePanelReceives) {
    startColord();
    for (const char* mode : {"srgb", "dci-p3", "adobe-rgb"}) {
        SCOPED_TRACE(mode);
        const ProgramRun applied = vexacolor({"apply", mode});
        ASSERT_EQ(applied.exitCode, 0) << applied.output();
        const auto loaded = panelFile("gamma-ramp.bin");
        // Three channels of 256 entries at two bytes each make 1536 bytes.
        ASSERT_EQ(loaded.size(), 1536u);

        const ProgramRun published = vexacolor({"publish", mode});
        EXPECT_EQ(published.exitCode, 0) << published.output();
        // File names use their own spelling of the mode, not the command's word: adobe-rgb ends up
        // in "Vexa Color Profile_AdobeRGB (calibrated).icc".
        const std::string modeName = std::string(mode) == "srgb"     ? "sRGB"
                                     : std::string(mode) == "dci-p3" ? "DCI-P3"
                                                                     : "AdobeRGB";
        const std::string file =
            colorDirectory() + "/Vexa Color Profile_" + modeName + " (calibrated).icc";
        // The desktop profile made default carries the same vcgt.
        const std::string desktop = root_ / "var/lib/vexa/desktop-profiles";
        // colord's default is the profile under desktop-profiles, not the calibrated file in the
        // colour directory.
        const std::string shown = bus_->colormgr({"device-get-default-profile", kPanelDeviceId});
        EXPECT_NE(shown.find(desktop + "/vexa-panel-"), std::string::npos) << shown;
        // Keeps whichever entry the iterator returns last. That order is unspecified, so a file
        // found here has to carry the current mode's ramp whichever it is. An empty directory
        // leaves the name empty, and the size check below then fails.
        std::string desktopFile;
        for (const auto& entry : fs::directory_iterator(desktop)) {
            desktopFile = entry.path().string();
        }
        for (const std::string& profile : {file, desktopFile}) {
            SCOPED_TRACE(profile);
            const auto vcgt = readVcgt(profile);
            // Three channels of 256 entries. readVcgt returns nothing when the tag is missing, so
            // this check also guards the indexing below.
            ASSERT_EQ(vcgt.size(), 768u) << published.output();
            // Entries are stored low byte first, in the same channel order as readVcgt returns.
            // Full scale in the ramp file is 65280 (255 << 8), so the values are stretched by
            // 65535/65280: 65280 becomes 65535 and 32768 becomes 32896.
            for (size_t i = 0; i < 768; ++i) {
                // The ramp at 16-bit full scale: white is 65535.
                const int expected = static_cast<int>(
                    std::lround((loaded[2 * i] | (loaded[2 * i + 1] << 8)) * 65535.0 / 65280.0));
                // A difference of one is allowed because both sides have been rounded to whole
                // numbers. ASSERT ends the test at the first bad entry instead of reporting
                // hundreds of them.
                ASSERT_LE(std::abs(vcgt[i] - expected), 1) << "entry " << i;
            }
            EXPECT_EQ(vexhue::validateIccProfile(vexa::testsupport::readFileBytes(profile)).status,
                      0);
        }
    }
    // The mode profiles keep their content: no vcgt there.
    ASSERT_EQ(vexacolor({"enable-management"}).exitCode, 0);
    ASSERT_EQ(vexacolor({"create-profile", "srgb"}).exitCode, 0);
    EXPECT_FALSE(hasVcgt(colorDirectory() + "/Vexa Color Profile_sRGB.icc"));
}

// No colord is started, and publish exits with 1 for that reason too. The message texts are
// therefore what shows that each refusal came from its own cause.
TEST_F(VexacolorColordTest, PublishRefusesWhatItCannotDescribe) {
    vexa::recordgen::RecordFields nvidia;
    nvidia.tableLength = 1024;
    writeBeside("DisplayColorProfile.bin", buildRecord(nvidia));
    const ProgramRun matrixPath = vexacolor({"publish", "srgb"});
    EXPECT_EQ(matrixPath.exitCode, 1);
    EXPECT_NE(matrixPath.output().find("cannot carry"), std::string::npos) << matrixPath.output();

    // Goes back to the default record, so the next two refusals cannot come from the table length.
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    const ProgramRun escape = vexacolor({"publish", "srgb", "--name", "../escape"});
    EXPECT_EQ(escape.exitCode, 1);
    EXPECT_NE(escape.output().find("cannot write the calibration profile"), std::string::npos);
    // The name climbs from color/icc to color, so this is where the file would have landed if the
    // path had been accepted.
    EXPECT_FALSE(fs::exists(root_ / "usr/local/share/color/escape_sRGB (calibrated).icc"));

    // Here the record and the name are acceptable, and only the week and year differ from the
    // earlier calls.
    const ProgramRun otherPanel = vexacolor({"publish", "srgb", "--week", "1", "--year", "1991"});
    EXPECT_EQ(otherPanel.exitCode, 1);
    EXPECT_NE(otherPanel.output().find("another panel"), std::string::npos) << otherPanel.output();
}

// A stand-in for colord whose answers the test scripts (a dbusmock template).
void writeStandIn(const fs::path& file, const std::string& createDeviceCode) {
    // GetDevicesByKind returns an empty list, so publishing goes on to CreateDevice, where the
    // given code decides the outcome. That code sits inside a single-quoted Python literal and
    // must hold no single quote.
    std::ofstream(file) << "import dbus\n"
                           "BUS_NAME = 'org.freedesktop.ColorManager'\n"
                           "MAIN_OBJ = '/org/freedesktop/ColorManager'\n"
                           "MAIN_IFACE = 'org.freedesktop.ColorManager'\n"
                           "SYSTEM_BUS = True\n"
                           "def load(mock, parameters):\n"
                           "    mock.AddMethods(MAIN_IFACE, [\n"
                           "        ('GetDevicesByKind', 's', 'ao', 'ret = []'),\n"
                           "        ('CreateDevice', 'ssa{ss}', 'o', '"
                        << createDeviceCode << "'),\n    ])\n";
}

// Runs create-profile against a colord that breaks during CreateDevice. The profile and the
// system's association must still succeed, with the colord failure confined to one line of output.
TEST_F(VexacolorColordTest, AColordThatFailsLeavesTheSystemsAssociation) {
    struct Case {
        const char* name;
        const char* createDevice;
        const char* expected;
    };
    const Case cases[] = {
        {"answers with an error",
         "raise dbus.exceptions.DBusException(\"device id refused\", "
         "name=\"org.freedesktop.ColorManager.Failed\")",
         "device id refused"},
        {"vanishes mid-way", "import os; os._exit(0)", "colord: not published: creating"},
    };
    ASSERT_EQ(vexacolor({"enable-management"}).exitCode, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds use the same path; opening the stream truncates the file, so the second
        // template replaces the first.
        const fs::path standIn = folder_ / "colord_standin.py";
        writeStandIn(standIn, c.createDevice);
        ASSERT_TRUE(bus_->startStandIn(standIn));
        const ProgramRun r = vexacolor({"create-profile", "srgb"});
        bus_->stopColord();
        EXPECT_EQ(r.exitCode, 0) << r.output();
        // The same five lines as without colord; only the fourth, at index 3, depends on how
        // colord failed.
        const auto output = linesOf(r.output());
        ASSERT_EQ(output.size(), 5u) << r.output();
        EXPECT_EQ(output[2], "Switching color profile...Success!");
        EXPECT_NE(output[3].find(c.expected), std::string::npos) << output[3];
        EXPECT_EQ(output[4], "vexacolor: profile written and made the panel's default");
    }
}

}  // namespace
