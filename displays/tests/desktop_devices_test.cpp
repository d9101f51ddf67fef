// How the desktop backend names and recognises the panel's colord devices:
// the vendor names from databases under the system root, the ids each
// desktop forms (with and without the databases, and for a code only one of
// them knows), and which devices are the panel's.
#include <gtest/gtest.h>

#include <fstream>

#include "colord/vendor_names.h"
#include "device_ids.h"
#include "device_matching.h"
#include "fixtures/edid_builder.h"
#include "program_run.h"
#include "temporary_folder.h"

namespace vexa::displays {
namespace {

namespace fs = std::filesystem;

// Checks vendor lookup, id building and device matching against databases written into a temporary
// system root. The fixture writes a compiled udev database, a pnp.ids text file, or both, and the
// lookups then read them by vendor code alone. The later tests put a vendor code into a generated
// EDID, have describePanel turn it into a panel, and compare that panel's ids or its matches with
// a table. Databases are written before the panel is described, because the vendor names expected
// in the ids come from them.
class DesktopDevicesTest : public ::testing::Test {
  protected:
    // A udev hardware database compiled under the root from `entries`
    // ("acpi:AUO*:" → name), in /etc or /usr/lib.
    void writeHwdb(const std::vector<std::pair<std::string, std::string>>& entries, bool usr) {
        // The source folder is deleted at the end of each call, so a second call in the same test
        // has to create it again.
        fs::create_directories(root_.path() / "etc/udev/hwdb.d");
        std::ofstream source(root_.path() / "etc/udev/hwdb.d/20-acpi-vendor.hwdb");
        for (const auto& [code, name] : entries) {
            source << "acpi:" << code << "*:\n ID_VENDOR_FROM_DATABASE=" << name << "\n\n";
        }
        // Closing flushes the entries to disk; systemd-hwdb runs as another process and could
        // otherwise compile an empty or partial source.
        source.close();
        std::vector<std::string> argv = {"/bin/systemd-hwdb", "--root=" + root_.path().string(),
                                         "update"};
        // With --usr the compiled database goes under usr/lib, without it under etc, so two calls
        // can leave one in each place.
        if (usr) {
            argv.push_back("--usr");
        }
        ASSERT_EQ(testsupport::runProgram(argv).exitCode, 0);
        // Only the text source goes; a database compiled into etc/udev lies beside this folder and
        // stays.
        fs::remove_all(root_.path() / "etc/udev/hwdb.d");
    }

    void writePnpIds(const std::string& lines) {
        fs::create_directories(root_.path() / "usr/share/hwdata");
        std::ofstream(root_.path() / "usr/share/hwdata/pnp.ids") << lines;
    }

    // The lookups are given no path, so they depend on this root being in force. GoogleTest builds
    // a new fixture for each test, so no database carries over to the next.
    testsupport::TemporarySystemRoot root_;
};

TEST_F(DesktopDevicesTest, VendorNamesComeFromTheDatabasesUnderTheRoot) {
    EXPECT_EQ(colord::hwdbVendorName("AUO"), std::nullopt) << "the machine's own are not read";
    EXPECT_EQ(colord::pnpIdsVendorName("AUO"), std::nullopt);

    writeHwdb({{"AUO", "AU Optronics Corporation"}, {"SDC", "Samsung Display Corp."}}, true);
    writePnpIds("ACR\tAcer Technologies\nAUO\tAU Optronics\n");
    EXPECT_EQ(colord::hwdbVendorName("AUO"), "AU Optronics Corporation");
    EXPECT_EQ(colord::hwdbVendorName("SDC"), "Samsung Display Corp.");
    EXPECT_EQ(colord::hwdbVendorName("XYZ"), std::nullopt);
    EXPECT_EQ(colord::pnpIdsVendorName("AUO"), "AU Optronics");
    EXPECT_EQ(colord::pnpIdsVendorName("SDC"), std::nullopt);

    // The administrator's database in /etc comes first, as for libudev.
    writeHwdb({{"AUO", "Local Name"}}, false);
    EXPECT_EQ(colord::hwdbVendorName("AUO"), "Local Name");
    // The /etc database now lists AUO alone, yet SDC is still found: the fallback to /usr/lib goes
    // code by code, not file by file.
    EXPECT_EQ(colord::hwdbVendorName("SDC"), "Samsung Display Corp.");
}

// The simulated panel's EDID (AUO, model "Vexa 14 FHD", serial number 0)
// with another vendor code.
std::vector<std::uint8_t> edidOf(const std::string& code) {
    // `code` must be three capital letters. Each becomes 1 to 26 in five bits, first letter
    // highest, stored high byte first: AUO is 1, 21, 15, which packs to 0x06AF, so byte 8 is 0x06
    // and byte 9 is 0xAF.
    auto edid = fixtures::buildEdid({});
    const unsigned packed =
        ((code[0] - 'A' + 1) << 10) | ((code[1] - 'A' + 1) << 5) | (code[2] - 'A' + 1);
    edid[8] = static_cast<std::uint8_t>(packed >> 8);
    edid[9] = static_cast<std::uint8_t>(packed & 0xFF);
    return edid;
}

TEST_F(DesktopDevicesTest, OneDeviceIdPerDesktopNamingDistinctly) {
    writeHwdb({{"AUO", "AU Optronics"}, {"SDC", "Samsung Display Corp."}}, true);
    writePnpIds("AUO\tAU Optronics\nSHP\tSharp Corporation\n");
    struct Case {
        const char* code;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        // Both databases agree: GNOME's and Cinnamon's ids are one.
        {"AUO",
         {"xrandr-AU Optronics-Vexa 14 FHD-0x00000000", "xrandr-Vexa 14 FHD-0x00000000", "eDP-1"}},
        // Only the hwdb knows SDC: pnp.ids readers leave the vendor out.
        {"SDC",
         {"xrandr-Samsung Display Corp.-Vexa 14 FHD-0x00000000", "xrandr-Vexa 14 FHD-0x00000000",
          "eDP-1"}},
        // Only pnp.ids knows SHP: mutter falls back to the code.
        {"SHP",
         {"xrandr-SHP-Vexa 14 FHD-0x00000000", "xrandr-Sharp Corporation-Vexa 14 FHD-0x00000000",
          "xrandr-Vexa 14 FHD-0x00000000", "eDP-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const DesktopPanel panel = describePanel("eDP-1", edidOf(c.code));
        // The whole list is compared, so a changed order or a repeated id fails too; the next
        // check relies on mutter's id being first.
        EXPECT_EQ(desktopDeviceIds(panel), c.ids);
        EXPECT_EQ(mutterDeviceId(panel), c.ids.front());
    }
}

TEST_F(DesktopDevicesTest, ThePanelsDevicesByWhatTheDesktopsSet) {
    // No pnp.ids here: "Sharp Corporation" in the mutter id case can only come from this database.
    writeHwdb({{"SHP", "Sharp Corporation"}}, true);
    const DesktopPanel panel = describePanel("eDP-1", edidOf("SHP"));
    const auto device = [](std::string id, std::string vendor, std::string model,
                           std::string serial, bool embedded,
                           std::map<std::string, std::string> metadata = {}) {
        colord::ColordDevice d;
        d.id = std::move(id);
        d.kind = "display";
        d.vendor = std::move(vendor);
        d.model = std::move(model);
        d.serial = std::move(serial);
        d.embedded = embedded;
        d.metadata = std::move(metadata);
        return d;
    };
    const std::string model = "Vexa 14 FHD", serial = "0x00000000";
    struct Case {
        const char* what;
        colord::ColordDevice device;
        bool matches;
    };
    // An MD5, when present, settles the match either way, even against equal model and serial.
    // Without one, model and serial must agree and the vendor may be short, a code or empty. A
    // bare connector name counts only on an embedded device.
    const Case cases[] = {
        {"xiccd: the EDID's MD5",
         device("xrandr-x", "", "", "", false, {{"OutputEdidMd5", panel.edidMd5}}), true},
        {"another EDID's MD5 with the same model",
         device("xrandr-y", "Sharp", model, serial, true,
                {{"OutputEdidMd5", std::string(32, '0')}}),
         false},
        {"colord's shortened vendor", device("d1", "Sharp", model, serial, true), true},
        {"the PnP code as vendor", device("d2", "SHP", model, serial, false), true},
        {"no vendor (colord-kde)", device("d3", "", model, serial, false), true},
        {"another vendor", device("d4", "Samsung", model, serial, true), false},
        {"another serial", device("d5", "Sharp", model, "0x00000001", true), false},
        {"KWin: the connector, embedded", device("eDP-1", "", "", "", true), true},
        {"the connector of an external monitor", device("eDP-1", "", "", "", false), false},
        {"mutter's id alone",
         device("xrandr-Sharp Corporation-Vexa 14 FHD-0x00000000", "", "", "", false), true},
        {"an unrelated device", device("xrandr-Dell-U2720Q-ABC", "Dell", "U2720Q", "ABC", false),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isPanelDevice(c.device, panel), c.matches);
    }
    // Same values as the KWin case that matches above, so the kind alone makes the difference.
    colord::ColordDevice printer = device("eDP-1", "", "", "", true);
    printer.kind = "printer";
    EXPECT_FALSE(isPanelDevice(printer, panel)) << "only displays";
}

}  // namespace
}  // namespace vexa::displays
