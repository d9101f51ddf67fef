// Runs the real vexarecord program and reads what it wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records/record_builder.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs the program through the shell in a temporary folder, so a test sees just its exit status
// and the files it leaves.
class VexarecordTest : public testing::Test {
  protected:
    // The arguments are pasted into a shell command, so spaces separate them and a path must not
    // contain any. Returns -1 when the shell did not exit normally.
    int run(const std::string& arguments) {
        const char* build = std::getenv("VEXA_BUILD_DIR");
        const std::string command =
            std::string(build ? build : ".") + "/bin/vexarecord " + arguments + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A file that cannot be opened reads as an empty vector, which the size checks in the tests
    // then report.
    std::vector<std::uint8_t> read(const std::string& name) {
        std::ifstream in(folder_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string out(const std::string& name) { return "--out " + (folder_ / name).string(); }

    vexa::testsupport::TemporaryFolder temporary_{"vexarecord"};
    // Refers into temporary_, which must stay declared first because members are initialised in
    // declaration order.
    const fs::path& folder_ = temporary_.path();
};

TEST_F(VexarecordTest, WritesTheChosenFieldsWithValidChecks) {
    ASSERT_EQ(run(out("r.bin") + " --table-length 1024 --week 7 --year 31 --panel-id 4D,10,1A,14"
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
    // The low byte comes first: 1024 is 0x0400, so byte 32 is 0 and byte 33 is 4.
    EXPECT_EQ(bytes[32] | (bytes[33] << 8), 1024);
}

TEST_F(VexarecordTest, DamagedRecordsOnRequest) {
    ASSERT_EQ(run(out("bad.bin") + " --bad-crc --no-byte-sum"), 0);
    const auto bytes = read("bad.bin");
    vexa::recordgen::RecordFields fields;
    const auto good = vexa::recordgen::buildRecord(fields);
    ASSERT_EQ(bytes.size(), good.size());
    // Only inequality is checked, so the test does not depend on how the program spoils the
    // checksum.
    EXPECT_NE(bytes[28] | (bytes[29] << 8), good[28] | (good[29] << 8));
    EXPECT_EQ(bytes[30], 0);
    EXPECT_EQ(bytes[31], 0);
}

TEST_F(VexarecordTest, RefusesBadArguments) {
    for (const std::string& arguments :
         {std::string(""), out("x.bin") + " --week 256", out("x.bin") + " --gamma 2.2,2.2",
          out("x.bin") + " --modes abc", out("x.bin") + " --bogus 1", out("x.bin") + " --week"}) {
        SCOPED_TRACE(arguments);
        // Status 2 stands for a bad command line; the empty one fails because --out is required.
        EXPECT_EQ(run(arguments), 2);
    }
    // The options are read before anything is written, so a refused command leaves no file.
    EXPECT_FALSE(fs::exists(folder_ / "x.bin"));
    // The command line is valid here and the write itself fails, hence 1 instead of 2.
    EXPECT_EQ(run("--out " + (folder_ / "missing-folder" / "x.bin").string()), 1);
}

}  // namespace
