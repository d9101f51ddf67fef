// Firmware variables over a temporary folder standing in for efivarfs. The
// variable files have the kernel's layout: the 32-bit attributes, then the data.
#include "firmware/firmware_variables.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_contents.h"
#include "temporary_folder.h"

namespace vexa::firmware {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The bare lower-case form, which variableFile also puts in file names. It has to match the text
// efi_guid_to_str yields, since setFirmwareVariable names its file from that and not from the
// caller's spelling.
constexpr char kGuid[] = "d2a88f44-5829-46ae-9ec1-5b1d9ba607db";
constexpr char kBracedGuid[] = "{d2a88f44-5829-46ae-9ec1-5b1d9ba607db}";
// Set in the environment only for the second start; main tells the two starts apart by it, and
// without it each start would launch another.
constexpr char kChildMark[] = "VEXA_FIRMWARE_TEST_CHILD";
// A value that occurs in none of the test data, so a stray write into a buffer shows up.
constexpr std::uint8_t kUntouched = 0xA5;

// Five bytes long; the literal 5 in the read test relies on it.
const Bytes kData{0x10, 0x20, 0x30, 0x40, 0x50};

class FirmwareVariablesTest : public testing::Test {
  protected:
    void SetUp() override {
        // This is whatever EFIVARFS_PATH names, so the loop below empties the temporary folder
        // only because main starts the tests with that variable set. With it unset, the path would
        // be the kernel's own folder and real variables would be removed.
        folder_ = efivarfsFolder();
        for (const auto& entry : fs::directory_iterator(folder_)) {
            fs::remove_all(entry.path());
        }
    }

    fs::path variableFile(const std::string& name) const { return folder_ / (name + "-" + kGuid); }

    void writeVariable(const std::string& name, const Bytes& data) const {
        // The attributes 0x1 | 0x2 | 0x4 = 0x07 as a little-endian 32-bit value.
        Bytes file{0x07, 0x00, 0x00, 0x00};
        file.insert(file.end(), data.begin(), data.end());
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before a test reads it.
        std::ofstream(variableFile(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }

    fs::path folder_;
};

TEST_F(FirmwareVariablesTest, ReadsIntoTheBufferWithEitherGuidForm) {
    writeVariable("VexaColorProfile", kData);
    for (const char* guid : {kGuid, kBracedGuid}) {
        SCOPED_TRACE(guid);
        // An exact fit and a roomy buffer: 5 > 5 is false, so a buffer of exactly the variable's
        // size must succeed.
        for (const std::size_t capacity : {kData.size(), std::size_t{64}}) {
            Bytes buffer(capacity, kUntouched);
            const VariableRead read = getFirmwareVariable("VexaColorProfile", guid, buffer);
            EXPECT_EQ(read.error, win32::ERROR_SUCCESS);
            ASSERT_EQ(read.size, kData.size());
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), kData);
            // Past the data nothing may change: 59 bytes at capacity 64, an empty range at
            // capacity 5.
            EXPECT_EQ(Bytes(buffer.begin() + 5, buffer.end()), Bytes(capacity - 5, kUntouched));
        }
    }
}

// Every failure leaves the caller's buffer as it was and reports no bytes.
TEST_F(FirmwareVariablesTest, FailuresLeaveTheBufferUntouched) {
    // The variable exists, so each failure below comes from the one argument that differs from a
    // working call.
    writeVariable("VexaColorProfile", kData);
    struct Case {
        const char* what;
        const char* name;
        const char* guid;
        std::size_t capacity;
        win32::DWORD error;
    };
    // parseGuid strips braces only from 38 characters with both in place. "One brace" and "text
    // after it" are 37 long and fail on length, while "not hexadecimal" shrinks to a well-formed
    // 36 and has to be refused by efi_str_to_guid.
    const Case cases[] = {
        {"one byte too small", "VexaColorProfile", kGuid, kData.size() - 1,
         win32::ERROR_INSUFFICIENT_BUFFER},
        {"empty buffer", "VexaColorProfile", kGuid, 0, win32::ERROR_INSUFFICIENT_BUFFER},
        {"missing variable", "VexaColorLength", kGuid, 64, win32::ERROR_ENVVAR_NOT_FOUND},
        {"missing vendor", "VexaColorProfile", "9f5bf8aa-f5ae-4aa9-8009-3e285dc2ae45", 64,
         win32::ERROR_ENVVAR_NOT_FOUND},
        {"not a GUID", "VexaColorProfile", "calibration", 64, win32::ERROR_INVALID_PARAMETER},
        {"empty GUID", "VexaColorProfile", "", 64, win32::ERROR_INVALID_PARAMETER},
        {"one brace", "VexaColorProfile", "{d2a88f44-5829-46ae-9ec1-5b1d9ba607db", 64,
         win32::ERROR_INVALID_PARAMETER},
        {"text after it", "VexaColorProfile", "d2a88f44-5829-46ae-9ec1-5b1d9ba607dbX", 64,
         win32::ERROR_INVALID_PARAMETER},
        {"not hexadecimal", "VexaColorProfile", "{d2a88f44-5829-46ae-9ec1-5b1d9ba607dz}", 64,
         win32::ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes buffer(c.capacity, kUntouched);
        const VariableRead read = getFirmwareVariable(c.name, c.guid, buffer);
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(read.size, 0u);
        EXPECT_EQ(buffer, Bytes(c.capacity, kUntouched));
    }
}

TEST_F(FirmwareVariablesTest, WritesWithTheDefaultAttributesAndReplaces) {
    ASSERT_EQ(setFirmwareVariable("VexaColorLength", kBracedGuid, Bytes{0x92, 0x10, 0, 0}),
              win32::ERROR_SUCCESS);
    // Four attribute bytes, then the four data bytes, read from the file itself so that a matching
    // mistake in the read path cannot hide one in the write path.
    EXPECT_EQ(testsupport::readFileBytes(variableFile("VexaColorLength").string()),
              (Bytes{0x07, 0x00, 0x00, 0x00, 0x92, 0x10, 0, 0}));

    // Written with braces before and without them now: both forms must reach the same file, which
    // grows from 4 to 5 data bytes.
    ASSERT_EQ(setFirmwareVariable("VexaColorLength", kGuid, kData), win32::ERROR_SUCCESS);
    Bytes buffer(16, kUntouched);
    const VariableRead read = getFirmwareVariable("VexaColorLength", kGuid, buffer);
    EXPECT_EQ(read.error, win32::ERROR_SUCCESS);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(read.size)), kData);

    EXPECT_EQ(setFirmwareVariable("VexaColorProfile", "{not-a-guid}", kData),
              win32::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(fs::exists(variableFile("VexaColorProfile")));
}

// Like the kernel's efivarfs, a write leaves exactly the new data, however
// long the variable was, and nothing beside it.
TEST_F(FirmwareVariablesTest, AShorterWriteReplacesTheWholeVariable) {
    // The old file is 304 bytes and the new one 9; writing in place without shortening would leave
    // 295 old bytes behind.
    writeVariable("VexaColorProfile", Bytes(300, 0xEE));
    ASSERT_EQ(setFirmwareVariable("VexaColorProfile", kGuid, kData), win32::ERROR_SUCCESS);
    Bytes expected{0x07, 0x00, 0x00, 0x00};
    expected.insert(expected.end(), kData.begin(), kData.end());
    EXPECT_EQ(testsupport::readFileBytes(variableFile("VexaColorProfile").string()), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 1);
    // Outside the kernel's efivarfs the name becomes part of a path, so a slash is refused before
    // it could lead out of the folder.
    EXPECT_EQ(setFirmwareVariable("../VexaColorProfile", kGuid, kData),
              win32::ERROR_INVALID_PARAMETER);
}

// A machine without firmware variables answers ERROR_INVALID_FUNCTION before
// libefivar is asked: this process's libefivar still works in the folder it
// found at start-up, where the variable exists, so reaching it would succeed.
TEST_F(FirmwareVariablesTest, NoEfivarfsFolderIsInvalidFunction) {
    writeVariable("VexaColorProfile", kData);
    // A copy, so it outlasts the setenv calls that change the variable it came from.
    const std::string loaded = efivarfsFolder();
    const fs::path notAFolder = folder_ / "plain-file";
    std::ofstream(notAFolder) << "x";
    // The trailing slash keeps the form efivarfsFolder requires; stat fails on both paths, on the
    // second because a plain file is not a folder.
    for (const std::string& elsewhere :
         {(folder_ / "missing").string() + "/", notAFolder.string() + "/"}) {
        SCOPED_TRACE(elsewhere);
        ::setenv("EFIVARFS_PATH", elsewhere.c_str(), 1);
        Bytes buffer(64, kUntouched);
        const VariableRead read = getFirmwareVariable("VexaColorProfile", kGuid, buffer);
        const win32::DWORD written = setFirmwareVariable("VexaColorLength", kGuid, kData);
        ::setenv("EFIVARFS_PATH", loaded.c_str(), 1);

        // Checked only after the path is restored, which the next test's SetUp also depends on.
        EXPECT_EQ(read.error, win32::ERROR_INVALID_FUNCTION);
        EXPECT_EQ(read.size, 0u);
        EXPECT_EQ(buffer, Bytes(64, kUntouched));
        EXPECT_EQ(written, win32::ERROR_INVALID_FUNCTION);
        EXPECT_FALSE(fs::exists(variableFile("VexaColorLength")));
    }
    Bytes buffer(64, kUntouched);
    EXPECT_EQ(getFirmwareVariable("VexaColorProfile", kGuid, buffer).error, win32::ERROR_SUCCESS)
        << "the folder libefivar works in holds the variable";
}

// libefivar settles on its efivarfs folder once, when it is loaded. The tests
// therefore run in a second start of this program whose EFIVARFS_PATH names a
// fresh temporary folder, which stands in for the kernel's efivarfs.
int runWithTemporaryEfivarfs(char** argv) {
    // Has to stay in scope until waitpid returns, because the child works in this folder. The
    // child leaves through execv or _exit, neither of which runs this destructor.
    const testsupport::TemporaryFolder efivars("vexa-efivars");
    const std::string folder = efivars.path().string() + "/";
    const pid_t child = ::fork();
    // execv returns only on failure, so 127 reports that the second start never ran. Passing argv
    // on hands it the same GoogleTest flags.
    if (child == 0) {
        ::setenv("EFIVARFS_PATH", folder.c_str(), 1);
        ::setenv(kChildMark, "1", 1);
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return 1;
    }
    // A child ended by a signal has no exit status and counts as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace
}  // namespace vexa::firmware

// Used instead of GoogleTest's own main, which is then not linked in.
int main(int argc, char** argv) {
    // Decided before InitGoogleTest, which removes the flags it recognises from argv; the second
    // start needs them all.
    if (std::getenv(vexa::firmware::kChildMark) == nullptr) {
        return vexa::firmware::runWithTemporaryEfivarfs(argv);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
