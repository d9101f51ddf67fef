// Runs the real vexarecord program and reads what it wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "records/record_builder.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;

class VexarecordTest : public testing::Test {
  protected:
    // The arguments are separated by spaces (none of these tests needs one inside).
    vexa::testsupport::ProgramRun runVexarecord(const std::string& arguments) {
        std::vector<std::string> argv{vexa::testsupport::builtProgram("vexarecord")};
        std::istringstream words(arguments);
        for (std::string word; words >> word;) {
            argv.push_back(word);
        }
        return vexa::testsupport::runProgram(argv);
    }

    int run(const std::string& arguments) { return runVexarecord(arguments).exitCode; }

    std::vector<std::uint8_t> read(const std::string& name) {
        return vexa::testsupport::readFileBytes((folder_ / name).string());
    }

    std::string out(const std::string& name) { return "--out " + (folder_ / name).string(); }

    vexa::testsupport::TemporaryFolder temporary_{"vexarecord"};
    const fs::path& folder_ = temporary_.path();
};

TEST_F(VexarecordTest, WritesTheChosenFieldsWithValidChecks) {
    ASSERT_EQ(run(out("r.bin") + " --table-length 1024 --week 7 --year 2021 --panel-id 4D,10,1A,14"
                                 " --modes 0x21 --calibrated-mode 32 --gamma 2.4,2.2,2.0"),
              0);
    const auto bytes = read("r.bin");
    vexa::recordgen::RecordFields fields;
    fields.tableLength = 1024;
    fields.panelWeek = 7;
    fields.panelYear = 31;
    fields.panelIdBytes = {0x4D, 0x10, 0x1A, 0x14};
    fields.supportedModes = 0x21;
    fields.calibratedMode = 32;
    fields.panelGamma = {2.4f, 2.2f, 2.0f};
    EXPECT_EQ(bytes, vexa::recordgen::buildRecord(fields));
    ASSERT_EQ(bytes.size(), 13490u);
    EXPECT_EQ(bytes[18], 7);
    EXPECT_EQ(bytes[19], 31);
    EXPECT_EQ(bytes[26], 0x21);
    EXPECT_EQ(bytes[32] | (bytes[33] << 8), 1024);
}

TEST_F(VexarecordTest, DamagedRecordsOnRequest) {
    ASSERT_EQ(run(out("bad.bin") + " --bad-crc --no-byte-sum"), 0);
    const auto bytes = read("bad.bin");
    vexa::recordgen::RecordFields fields;
    const auto good = vexa::recordgen::buildRecord(fields);
    ASSERT_EQ(bytes.size(), good.size());
    EXPECT_NE(bytes[28] | (bytes[29] << 8), good[28] | (good[29] << 8));
    EXPECT_EQ(bytes[30], 0);
    EXPECT_EQ(bytes[31], 0);
}

TEST_F(VexarecordTest, RefusesBadArguments) {
    for (const std::string& arguments :
         {std::string(""), out("x.bin") + " --week 256", out("x.bin") + " --gamma 2.2,2.2",
          out("x.bin") + " --modes abc", out("x.bin") + " --bogus 1", out("x.bin") + " --week",
          out("x.bin") + " --gamma nan,inf,1e99"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(run(arguments), 2);
    }
    struct Case {
        const char* arguments;
        const char* message;
    };
    for (const Case& c :
         {Case{"--bogus 1", "vexarecord: unknown option --bogus (see vexarecord --help)"},
          Case{"--week", "vexarecord: missing value after --week (see vexarecord --help)"},
          Case{"--year 31", "vexarecord: --year: not a calendar year from 1990 to 2245: 31"},
          Case{"--gamma 2.2,inf,2.2", "vexarecord: --gamma: not a finite number: inf"},
          Case{"extra", "vexarecord: unexpected argument extra"}}) {
        SCOPED_TRACE(c.arguments);
        const auto r = runVexarecord(out("x.bin") + " " + c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
    const auto help = runVexarecord("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: vexarecord"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder_ / "x.bin"));
    EXPECT_EQ(run("--out " + (folder_ / "missing-folder" / "x.bin").string()), 1);
}

}  // namespace
