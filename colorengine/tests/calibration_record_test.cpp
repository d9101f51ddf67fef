/*
 * Checks how a calibration record is read from disk, tested for damage and taken apart into typed
 * fields. Records come from buildRecord, and tests change or cut their bytes before asking
 * CalibrationRecord and the functions around it what they make of them. A record with a 256-entry
 * table has 4274 bytes; with 512 or 1024 entries it has 13490. The file tests use real files in a
 * temporary folder and also compare stdout, where a failed open is reported.
 */
#include "calibration_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "records/record_builder.h"
#include "temporary_folder.h"

namespace vexhue {
namespace {

namespace fs = std::filesystem;
using vexa::recordgen::buildRecord;
using vexa::recordgen::RecordFields;

class TempFolder : public vexa::testsupport::TemporaryFolder {
  public:
    TempFolder() : TemporaryFolder("vexa-record") {}
    std::string file(const std::string& name) const { return (path() / name).string(); }
};

// The stream is a temporary, so the file is flushed and closed when the statement ends. An empty
// vector still creates a file of 0 bytes. No error is reported here, so the folder must exist
// beforehand.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST(RecordCrcTest, CcittFalseCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(crc16CcittFalse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
              0x29B1);
}

TEST(RecordCrcTest, GeneratedRecordsOfBothTableLengthsAreValid) {
    for (const std::uint16_t tableLength : {256, 1024, 512}) {
        SCOPED_TRACE(tableLength);
        RecordFields fields;
        fields.tableLength = tableLength;
        const auto bytes = buildRecord(fields);
        // The sizes differ by 9216 bytes, which is 12 for each of the 768 entries between 256 and
        // 1024. A length of 512 gets the long size too, so the size does not simply grow with the
        // entry count.
        EXPECT_EQ(bytes.size(), tableLength == 256 ? 4274u : 13490u);
        EXPECT_TRUE(checkRecordCrc(CalibrationRecord(bytes)));
    }
}

// The checksum covers bytes 0-141 with 28-31 taken as 0xFF: what lies in
// 30-31 and from 142 on does not matter, every other header byte does.
TEST(RecordCrcTest, CoveredAndExcludedBytes) {
    const auto valid = buildRecord(RecordFields{});
    struct Change {
        const char* name;
        size_t offset;
        bool staysValid;
    };
    const Change changes[] = {
        {"first byte", 0, false},         {"panel week", 18, false},
        {"byte sum low", 30, true},       {"byte sum high", 31, true},
        {"last header byte", 141, false}, {"first body byte", 142, true},
        {"measured patches", 4230, true},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        auto bytes = valid;
        // A non-zero mask always changes the byte. A 16-bit CRC notices every change confined to
        // 16 neighbouring bits, so one altered byte in the covered range cannot pass by chance.
        bytes[change.offset] ^= 0xA5;
        EXPECT_EQ(checkRecordCrc(CalibrationRecord(bytes)), change.staysValid);
    }
}

TEST(RecordCrcTest, SwappedCrcBytesFail) {
    auto bytes = buildRecord(RecordFields{});
    // Equal bytes would survive the swap and the record would stay valid, so the test first makes
    // sure that they differ.
    ASSERT_NE(bytes[28], bytes[29]);
    std::swap(bytes[28], bytes[29]);
    EXPECT_FALSE(checkRecordCrc(CalibrationRecord(bytes)));
}

// Bytes 28 to 31 are taken as 0xFF whatever they hold, so a checksum
// computed over a header whose 28-31 really are 0xFF gives the same value.
TEST(RecordCrcTest, CrcTakesBytes28To31AsFF) {
    auto bytes = buildRecord(RecordFields{});
    std::vector<std::uint8_t> header(bytes.begin(), bytes.begin() + 142);
    std::fill(header.begin() + 28, header.begin() + 32, 0xFF);
    const std::uint16_t expected = crc16CcittFalse(header);
    EXPECT_EQ(computeRecordCrc(bytes), expected);
    // The stored checksum is little-endian, with the low byte at 28 and the high byte at 29.
    EXPECT_EQ(bytes[28] | (bytes[29] << 8), expected);
}

// Records too short for their table length are damaged, never read past.
TEST(RecordCrcTest, ShortRecordsAreDamaged) {
    RecordFields longTable;
    longTable.tableLength = 1024;
    const auto full = buildRecord(longTable);
    // From 142 on, every byte under the checksum is present and correct, so only comparing the
    // size with the table length can reject the record. 4274 would be a complete 256-entry record,
    // but the header still says 1024; 13489 is one byte short of the whole.
    for (const size_t size :
         {size_t{0}, size_t{10}, size_t{141}, size_t{142}, size_t{4274}, size_t{13489}}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(size));
        EXPECT_FALSE(checkRecordCrc(CalibrationRecord(cut)));
    }
    const auto shortTable = buildRecord(RecordFields{});
    const std::vector<std::uint8_t> cut(shortTable.begin(), shortTable.end() - 1);
    EXPECT_FALSE(checkRecordCrc(CalibrationRecord(cut)));
}

TEST(RecordIdentificationTest, WeekAndYearMustBothMatch) {
    RecordFields fields;
    fields.panelWeek = 12;
    fields.panelYear = 30;
    const auto bytes = buildRecord(fields);
    const CalibrationRecord record(bytes);
    EXPECT_TRUE(identifiesPanel(record, 12, 30));
    EXPECT_FALSE(identifiesPanel(record, 12, 31));
    EXPECT_FALSE(identifiesPanel(record, 13, 30));
    // 268 has the low byte 12, so a comparison cut down to bytes would accept it.
    EXPECT_FALSE(identifiesPanel(record, 12 + 256, 30)) << "integers compared, not bytes";
    EXPECT_TRUE(checkRecordCrc(record));
}

TEST(RecordFieldsTest, TypedAccessForBothTableLengths) {
    for (const std::uint16_t tableLength : {256, 1024, 512}) {
        SCOPED_TRACE(tableLength);
        RecordFields fields;
        fields.tableLength = tableLength;
        fields.calibratedMode = 0xFFFF;
        fields.supportedModes = 0x0015;
        fields.storedMatrix = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        fields.channelOffsets = {0.25f, -0.5f, 0.125f};
        fields.panelGamma = {2.1f, 2.2f, 2.3f};
        for (size_t i = 0; i < 12; ++i) {
            fields.profilePrimaries[i] = 10.0f + static_cast<float>(i);
            fields.measuredPatches[i] = 100.0f + static_cast<float>(i);
        }
        const auto bytes = buildRecord(fields);
        const CalibrationRecord record(bytes);
        EXPECT_EQ(record.tableLength(), tableLength);
        EXPECT_EQ(record.calibratedMode(), 0xFFFF);
        EXPECT_EQ(record.supportedModes(), 0x0015);
        EXPECT_EQ(record.storedMatrix(), fields.storedMatrix);
        EXPECT_EQ(record.channelOffsets(), fields.channelOffsets);
        EXPECT_EQ(record.panelGamma(), fields.panelGamma);
        const ProfilePrimaries p = record.profilePrimaries();
        // Primaries are stored as white, red, green, blue with three floats each, so blue is
        // elements 9 to 11, which hold 19, 20 and 21.
        EXPECT_EQ(p.white, (Xyz{10, 11, 12}));
        EXPECT_EQ(p.blue, (Xyz{19, 20, 21}));
        EXPECT_EQ(record.measuredPatches(), fields.measuredPatches);
    }
}

// The body offsets are the file format: check them against raw bytes.
TEST(RecordFieldsTest, BodyBlocksSitAtTheirFileOffsets) {
    // Offsets for the long table are those of the short one plus 9216. The blocks are not packed:
    // red starts 36 bytes after white, which takes 12, and green and blue follow at steps of 48.
    struct Layout {
        std::uint16_t tableLength;
        size_t white, red, green, blue, patches;
    };
    for (const Layout l : {Layout{256, 3332, 3368, 3416, 3464, 4226},
                           Layout{1024, 12548, 12584, 12632, 12680, 13442}}) {
        SCOPED_TRACE(l.tableLength);
        RecordFields fields;
        fields.tableLength = l.tableLength;
        fields.profilePrimaries = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        fields.measuredPatches.fill(0.0f);
        fields.measuredPatches[11] = -2.0f;  // 0xC0000000
        const auto bytes = buildRecord(fields);
        // memcpy reads the float without breaking the aliasing rules. It takes the bytes in the
        // host's order, so the check needs a little-endian host to match the record.
        auto floatAt = [&](size_t offset) {
            float f;
            std::memcpy(&f, &bytes[offset], 4);
            return f;
        };
        EXPECT_EQ(floatAt(l.white), 1.0f);
        EXPECT_EQ(floatAt(l.red), 4.0f);
        EXPECT_EQ(floatAt(l.green), 7.0f);
        EXPECT_EQ(floatAt(l.blue + 8), 12.0f);
        // Element 11 starts at byte 44 of the block, and its highest byte comes last, at 47. The
        // patches end the record: 4226 + 48 = 4274 and 13442 + 48 = 13490.
        EXPECT_EQ(bytes[l.patches + 47], 0xC0);
        EXPECT_EQ(l.patches + 48, bytes.size());
    }
}

TEST(RecordFieldsTest, ShortRecordFieldsAreNotReadPastTheEnd) {
    const std::vector<std::uint8_t> header(142, 0);
    const CalibrationRecord record(header);
    EXPECT_EQ(record.tableLength(), 0);
    // Constructing a record from too few bytes succeeds; it is the accessor that checks its range
    // and throws.
    EXPECT_THROW(record.measuredPatches(), std::out_of_range);
    EXPECT_THROW(CalibrationRecord(std::span(header).first(20)).panelGamma(), std::out_of_range);
}

TEST(PanelIdTest, PlugAndPlayIdentifier) {
    struct Case {
        std::array<std::uint8_t, 4> bytes;
        const char* id;
    };
    // The first two bytes, read high byte first, hold three letters of 5 bits with A as 1: 0x06AF
    // is 00001 10101 01111, or 1, 21, 15, giving A, U, O. The other two are a little-endian
    // product number in four hex digits, so 0xED, 0xB3 gives B3ED and 0x05, 0x00 gives 0005.
    for (const Case c :
         {Case{{0x06, 0xAF, 0xED, 0xB3}, "AUOB3ED"}, Case{{0x4D, 0x10, 0x1A, 0x14}, "SHP141A"},
          Case{{0x30, 0xE4, 0x05, 0x00}, "LGD0005"}}) {
        RecordFields fields;
        fields.panelIdBytes = c.bytes;
        const auto bytes = buildRecord(fields);
        EXPECT_EQ(CalibrationRecord(bytes).panelPnpId(), c.id);
    }
}

TEST(CalibrationFileTest, PathIsBesideTheExecutable) {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(calibrationFilePath(), (exe.parent_path() / "DisplayColorProfile.bin").string());
}

TEST(CalibrationFileTest, ExistenceRule) {
    TempFolder folder;
    writeBytes(folder.file("present.bin"), {1, 2, 3});
    EXPECT_TRUE(calibrationFileExists(folder.file("present.bin")));
    EXPECT_FALSE(calibrationFileExists(folder.file("absent.bin")));
    // A missing folder is ERROR_PATH_NOT_FOUND, which counts as existing...
    const std::string inMissingFolder = folder.file("no-such-folder/DisplayColorProfile.bin");
    // A true result therefore does not promise a readable file; callers have to handle a failed
    // read as well.
    EXPECT_TRUE(calibrationFileExists(inMissingFolder));
    // ...and the read that follows fails with the engine's line on stdout.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readCalibrationFile(inMissingFolder).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "QQQQQQ\n");
}

TEST(CalibrationFileTest, ReadWholeFileOrNothing) {
    TempFolder folder;
    const auto record = buildRecord(RecordFields{});
    writeBytes(folder.file("record.bin"), record);
    writeBytes(folder.file("empty.bin"), {});

    testing::internal::CaptureStdout();
    EXPECT_EQ(readCalibrationFile(folder.file("record.bin")), record);
    EXPECT_FALSE(readCalibrationFile(folder.file("empty.bin")).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "an empty file opens fine";

    testing::internal::CaptureStdout();
    EXPECT_FALSE(readCalibrationFile(folder.file("absent.bin")).has_value());
    // An empty name gives the path of the folder itself. Linux can open a folder for reading, so a
    // successful open alone does not show that a file is there.
    EXPECT_FALSE(readCalibrationFile(folder.file("")).has_value()) << "a folder is not a record";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "QQQQQQ\nQQQQQQ\n");
}

}  // namespace
}  // namespace vexhue
