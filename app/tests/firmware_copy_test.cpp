// Runs with EFIVARFS_PATH naming a folder of the build tree (set by the test's
// registration: libefivar settles on its folder when it is loaded), which
// stands in for the kernel's efivarfs.
#include "firmware_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vexa::settings {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class FirmwareCopyTest : public ::testing::Test {
  protected:
    // The folder must exist when the program starts; only its files go.
    void SetUp() override {
        folder_ = std::getenv("EFIVARFS_PATH");
        fs::create_directories(folder_);
        for (const auto& entry : fs::directory_iterator(folder_)) {
            fs::remove_all(entry.path());
        }
    }

    // A variable file in efivarfs form: the attribute word, then the data.
    void putVariable(const std::string& file, const Bytes& data) const {
        Bytes bytes{0x07, 0, 0, 0};
        bytes.insert(bytes.end(), data.begin(), data.end());
        std::ofstream(folder_ / file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // What the firmware tool stores for `record`, with `length` as its length text.
    void store(const Bytes& record, const std::string& length) const {
        Bytes text(length.begin(), length.end());
        text.resize(10, 0);
        putVariable("VexaColorLength-9f5bf8aa-f5ae-4aa9-8009-3e285dc2ae45", text);
        Bytes stored = record;
        stored.insert(stored.end(), {0, 0});
        putVariable("VexaColorProfile-d2a88f44-5829-46ae-9ec1-5b1d9ba607db", stored);
    }

    fs::path folder_;
};

TEST_F(FirmwareCopyTest, ComparedWithTheCalibrationFile) {
    const Bytes record(4274, 0x5A);
    Bytes other = record;
    other[100] ^= 1;
    const struct {
        const char* what;
        std::string length;
        Bytes file;
        FirmwareCopyState state;
    } cases[] = {
        {"the same bytes", "4274", record, FirmwareCopyState::SameAsFile},
        {"one byte differs", "4274", other, FirmwareCopyState::DiffersFromFile},
        {"a shorter file", "4274", Bytes(record.begin(), record.end() - 1),
         FirmwareCopyState::DiffersFromFile},
        {"no calibration file", "4274", {}, FirmwareCopyState::NoFile},
        {"a stored length of 0", "0", record, FirmwareCopyState::Unreadable},
        {"a length beyond the record", "5000", record, FirmwareCopyState::Unreadable},
    };
    for (const auto& c : cases) {
        store(record, c.length);
        const FirmwareCopy copy = readFirmwareCopy(c.file);
        EXPECT_EQ(copy.state, c.state) << c.what << ": " << copy.sentence;
        EXPECT_EQ(copy.sentence.rfind("Firmware copy: ", 0), 0u) << copy.sentence;
    }
}

TEST_F(FirmwareCopyTest, NoVariablesAndNoFirmware) {
    EXPECT_EQ(readFirmwareCopy(Bytes(10, 1)).state, FirmwareCopyState::NoCopy);
    fs::remove_all(folder_);
    const FirmwareCopy none = readFirmwareCopy(Bytes(10, 1));
    fs::create_directories(folder_);
    EXPECT_EQ(none.state, FirmwareCopyState::NoFirmwareVariables) << none.sentence;
}

}  // namespace
}  // namespace vexa::settings
