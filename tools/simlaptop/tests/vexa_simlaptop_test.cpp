// Runs the real vexa-simlaptop and checks what it wrote: the kernel's files of
// a laptop whose EDID a display tool accepts as conforming.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using vexa::testsupport::builtProgram;
using vexa::testsupport::ProgramRun;
using vexa::testsupport::runProgram;

// Runs the built program on a temporary folder that serves as the system root, so nothing under
// the real /sys is touched.
class SimlaptopTest : public testing::Test {
  protected:
    ProgramRun simlaptop(std::vector<std::string> arguments) {
        // The program path goes first, as runProgram takes the whole command as one list.
        arguments.insert(arguments.begin(), builtProgram("vexa-simlaptop"));
        return runProgram(arguments);
    }

    std::vector<std::uint8_t> edid() const {
        return vexa::testsupport::readFileBytes(
            (root_ / "sys/class/drm/card0-eDP-1/edid").string());
    }

    vexa::testsupport::TemporaryFolder temporary_{"simlaptop"};
    // Refers into temporary_, which therefore has to be declared before it.
    const fs::path& root_ = temporary_.path();
};

TEST_F(SimlaptopTest, WritesAConformingEdidWithTheCalibrationIdentity) {
    // Covers the defaults, the lowest year, and week 54, the highest week number an EDID can
    // state, with another panel id. All runs share one root, so the program must also cope with a
    // tree that already exists.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--week", "1", "--year", "1990"},
          std::vector<std::string>{"--week", "54", "--year", "2024", "--panel-id",
                                   "4D,10,1A,14"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> arguments{root_.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        ASSERT_EQ(simlaptop(arguments).exitCode, 0);
        const std::string edidPath = (root_ / "sys/class/drm/card0-eDP-1/edid").string();
        // An independent decoder judges the EDID, so an error in the program's own builder cannot
        // hide. It must be installed at this path.
        const ProgramRun check = runProgram({"/usr/bin/edid-decode", "-c", edidPath});
        EXPECT_EQ(check.exitCode, 0) << check.output();
        EXPECT_NE(check.out.find("EDID conformity: PASS"), std::string::npos) << check.output();
    }
    // The default identity: the bytes a calibration record is matched against.
    ASSERT_EQ(simlaptop({root_.string()}).exitCode, 0);
    const auto bytes = edid();
    // 128 bytes is one EDID base block without extensions.
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.begin() + 12),
              (std::vector<std::uint8_t>{0x06, 0xAF, 0xED, 0xB3}));
    EXPECT_EQ(bytes[16], 12);
    // 2020 - 1990 = 30.
    EXPECT_EQ(bytes[17], 30);
    const ProgramRun decoded =
        runProgram({"/usr/bin/edid-decode", (root_ / "sys/class/drm/card0-eDP-1/edid").string()});
    // The maker is packed into bytes 8 and 9, high byte first, as three 5-bit letters with A = 1:
    // 0x06AF gives 1, 21, 15, which is AUO.
    EXPECT_NE(decoded.out.find("Manufacturer: AUO"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("Made in: week 12 of 2020"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("1920x1080"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("Maximum image size: 31 cm x 17 cm"), std::string::npos);
    // The file ends in a newline, as the kernel's own product_name does.
    EXPECT_EQ(vexa::testsupport::readFileText((root_ / "sys/class/dmi/id/product_name").string()),
              "Vexa Book 14\n");
}

TEST_F(SimlaptopTest, RefusesBadRootsAndCommandLines) {
    const fs::path missing = root_ / "missing";
    const ProgramRun notThere = simlaptop({missing.string()});
    EXPECT_EQ(notThere.exitCode, 1);
    EXPECT_EQ(notThere.err, "vexa-simlaptop: " + missing.string() +
                                " is not an existing folder; create it first\n");
    EXPECT_FALSE(fs::exists(missing)) << "no tree appears where a root was mistyped";

    // A path in /proc that is not a folder: status 1 without the usage text, since the command
    // line itself is well formed.
    const ProgramRun proc = simlaptop({"/proc/x"});
    EXPECT_EQ(proc.exitCode, 1);
    EXPECT_EQ(proc.err.find("usage"), std::string::npos) << proc.err;

    // One bad command line and the part of the message that differs between the cases.
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The first case has no arguments at all. In the third, 17 is refused as a year, and the
    // option name is put before the parser's own text.
    for (const Case& c : {Case{{}, "the system root ROOT is missing"},
                          Case{{root_.string(), "--bogus"}, "unknown option --bogus"},
                          Case{{root_.string(), "--year", "17"},
                               "--year: not a calendar year from 1990 to 2245: 17"},
                          Case{{root_.string(), "--week"}, "missing value after --week"},
                          Case{{root_.string(), "extra"}, "unexpected argument extra"}}) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProgramRun r = simlaptop(c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        // Comparing the whole of stderr also shows that nothing else is printed.
        EXPECT_EQ(r.err,
                  std::string("vexa-simlaptop: ") + c.message + " (see vexa-simlaptop --help)\n");
    }
    const ProgramRun help = simlaptop({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(help.out.rfind("usage: vexa-simlaptop", 0), 0u);
}

}  // namespace
