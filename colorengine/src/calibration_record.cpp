/*
 * Reads calibration records from disk, decodes their fields and verifies them. A path goes through
 * one remembered file reader, which yields the bytes or nothing; the caller keeps those bytes
 * alive and wraps them in a CalibrationRecord, which is a view and owns no memory. Field reads go
 * through a single bounds check, and body fields first read the table length from the header to
 * find their offset. Callers run checkRecordCrc before they rely on the contents, because the
 * accessors throw on a short record, whereas that check returns false.
 */
#include "calibration_record.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "console.h"
#include "files/executable_path.h"
#include "files/file_attributes.h"
#include "files/file_io.h"
#include "files/remembered_file.h"

namespace vexhue {

namespace record_layout {

// Any length other than 256 selects the long layout, whatever its value: 1024 and 0 both move the
// body by 9216 bytes.
static size_t bodyShift(std::uint16_t tableLength) {
    return tableLength == kShortTableLength ? 0 : kLongTableShift;
}

size_t profilePrimariesOffset(std::uint16_t tableLength) {
    return kProfilePrimariesShort + bodyShift(tableLength);
}

size_t measuredPatchesOffset(std::uint16_t tableLength) {
    return kMeasuredPatchesShort + bodyShift(tableLength);
}

// The measured patches end the required part: 4226 + 12 floats of 4 bytes = 4274, or 13490 with
// the long table. A file may be longer than this.
size_t requiredRecordSize(std::uint16_t tableLength) {
    return kRecordSizeShort + bodyShift(tableLength);
}

}  // namespace record_layout

using namespace record_layout;

// The bounds check behind all the field accessors; a new one should read through it too, as the
// view itself does not check an index.
std::uint8_t CalibrationRecord::byteAt(size_t offset) const {
    if (offset >= bytes_.size()) {
        throw std::out_of_range("calibration record too short");
    }
    return bytes_[offset];
}

// Putting the value together from bytes makes it independent of the host's byte order and of
// alignment: the bytes 0x00, 0x01 give 256.
std::uint16_t CalibrationRecord::u16At(size_t offset) const {
    return static_cast<std::uint16_t>(byteAt(offset) | (byteAt(offset + 1) << 8));
}

float CalibrationRecord::floatAt(size_t offset) const {
    // Each byte is widened to unsigned before the shift, since it would otherwise be promoted to
    // int and a top byte of 0x80 or more would reach the sign bit. The cast below keeps the bit
    // pattern instead of converting the number.
    const std::uint32_t bits = static_cast<std::uint32_t>(byteAt(offset)) |
                               (static_cast<std::uint32_t>(byteAt(offset + 1)) << 8) |
                               (static_cast<std::uint32_t>(byteAt(offset + 2)) << 16) |
                               (static_cast<std::uint32_t>(byteAt(offset + 3)) << 24);
    return std::bit_cast<float>(bits);
}

template <size_t N>
std::array<float, N> CalibrationRecord::floatsAt(size_t offset) const {
    std::array<float, N> values{};
    for (size_t i = 0; i < N; ++i) {
        values[i] = floatAt(offset + 4 * i);
    }
    return values;
}

std::uint16_t CalibrationRecord::calibratedMode() const {
    return u16At(kCalibratedMode);
}
std::uint8_t CalibrationRecord::panelWeek() const {
    return byteAt(kPanelWeek);
}
std::uint8_t CalibrationRecord::panelYear() const {
    return byteAt(kPanelYear);
}
std::uint16_t CalibrationRecord::supportedModes() const {
    return u16At(kSupportedModes);
}
std::uint16_t CalibrationRecord::recordCrc() const {
    return u16At(kRecordCrc);
}
std::uint16_t CalibrationRecord::tableLength() const {
    return u16At(kTableLength);
}
std::array<float, 9> CalibrationRecord::storedMatrix() const {
    return floatsAt<9>(kStoredMatrix);
}
Xyz CalibrationRecord::channelOffsets() const {
    return floatsAt<3>(kChannelOffsets);
}
Xyz CalibrationRecord::panelGamma() const {
    return floatsAt<3>(kPanelGamma);
}

// For a table length of 256 the triples start at 3332, 3368, 3416 and 3464. The gaps are uneven,
// so the offsets cannot be replaced by a fixed stride.
ProfilePrimaries CalibrationRecord::profilePrimaries() const {
    const size_t white = profilePrimariesOffset(tableLength());
    return {floatsAt<3>(white), floatsAt<3>(white + 36), floatsAt<3>(white + 84),
            floatsAt<3>(white + 132)};
}

std::array<float, 12> CalibrationRecord::measuredPatches() const {
    return floatsAt<12>(measuredPatchesOffset(tableLength()));
}

// Three letters are packed as five bits each, high bits first across two bytes, with 1 standing
// for A: 0x04, 0x43 unpack to 1, 2, 3 and so to ABC. The product code is stored low byte first, so
// it is printed in reverse: 0x34, 0x12 become 1234.
std::string CalibrationRecord::panelPnpId() const {
    const std::uint8_t b14 = byteAt(kManufacturerId);
    const std::uint8_t b15 = byteAt(kManufacturerId + 1);
    const std::uint8_t b16 = byteAt(kProductCode);
    const std::uint8_t b17 = byteAt(kProductCode + 1);
    // Three letters, four hex digits and the terminator fill the eight bytes exactly.
    char id[8];
    std::snprintf(id, sizeof id, "%c%c%c%02X%02X", 0x40 + ((b14 >> 2) & 0x1F),
                  0x40 + (((b14 << 3) & 0x1F) | (b15 >> 5)), 0x40 + (b15 & 0x1F), b17, b16);
    return id;
}

std::string calibrationFilePath() {
    return vexa::executableDirectory() + "/DisplayColorProfile.bin";
}

bool calibrationFileExists(const std::string& path) {
    return vexa::queryFileAttributesError(path) != vexa::win32::ERROR_FILE_NOT_FOUND;
}

namespace {

// Singles out the failures where no readable file was there at all. They are the ones that print
// the message and the ones that can mean a missing file.
bool cannotBeRead(const vexa::WholeFile& file) {
    return file.result == vexa::FileReadResult::CannotOpen ||
           file.result == vexa::FileReadResult::NotRegularFile;
}

// The calibration file now. Kept between calls (every colour change reads the
// record) and read again as soon as the file changes. A FIFO or device in the
// file's place is refused without waiting, and a file longer than any record
// is refused without being read.
vexa::WholeFile readRecordFile(const std::string& path) {
    // One instance lives as long as the program and serves whichever path is passed in; a local
    // object would lose the remembered bytes after each call.
    static vexa::RememberedFile recordFile;
    return recordFile.read(path, kMaxRecordSize);
}

std::optional<std::vector<std::uint8_t>> recordBytes(vexa::WholeFile file) {
    if (cannotBeRead(file)) {
        writeLine("QQQQQQ");
        return std::nullopt;
    }
    if (!file.ok() || file.bytes.empty()) {
        return std::nullopt;
    }
    // The move is spelled out because returning a member of a local object would copy the vector.
    return std::move(file.bytes);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readCalibrationFile(const std::string& path) {
    return recordBytes(readRecordFile(path));
}

// Sets the flag on each call, so the caller need not initialise it. A missing file returns before
// recordBytes, which is what keeps the message from being written.
std::optional<std::vector<std::uint8_t>> readCalibrationFileIfPresent(const std::string& path,
                                                                      bool& missing) {
    vexa::WholeFile file = readRecordFile(path);
    // Told apart only when the read failed: one look at a file that is there.
    missing = cannotBeRead(file) && !calibrationFileExists(path);
    return missing ? std::nullopt : recordBytes(std::move(file));
}

namespace {

// The CRC's eight shift steps for every value of the top byte, worked out at
// compile time: each byte of the record then costs one table look.
constexpr std::array<std::uint16_t, 256> crcSteps() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned top = 0; top < 256; ++top) {
        // The low byte starts at zero because the real one merely moves up during the eight steps
        // and can be combined afterwards. Entry 1 starts as 0x0100, reaches 0x8000 after seven
        // shifts, and the eighth drops the top bit and leaves 0x1021.
        auto crc = static_cast<std::uint16_t>(top << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
        table[top] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcSteps = crcSteps();

}  // namespace

std::uint16_t crc16CcittFalse(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        // The top byte, combined with the input, picks the entry, and the old low byte moves up.
        // From 0xFFFF an input of 0x00 picks entry 0xFF, 0x1EF0, and gives 0xFF00 ^ 0x1EF0 =
        // 0xE1F0. No input at all returns 0xFFFF.
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcSteps[(crc >> 8) ^ byte]);
    }
    return crc;
}

std::uint16_t computeRecordCrc(std::span<const std::uint8_t> record) {
    if (record.size() < kHeaderSize) {
        throw std::out_of_range("calibration record too short");
    }
    // Works on a copy, since the checksum's own field has to be blanked and the caller's bytes are
    // read-only.
    std::array<std::uint8_t, kHeaderSize> header;
    std::memcpy(header.data(), record.data(), kHeaderSize);
    std::memset(header.data() + kRecordCrc, 0xFF, 4);
    return crc16CcittFalse(header);
}

bool checkRecordCrc(const CalibrationRecord& record) {
    // The header size must be tested first: tableLength throws on a record too short to hold it,
    // and this function is meant to answer false instead.
    if (record.size() < kHeaderSize || record.size() < requiredRecordSize(record.tableLength())) {
        return false;
    }
    return computeRecordCrc(record.bytes()) == record.recordCrc();
}

bool identifiesPanel(const CalibrationRecord& record, int panelWeek, int panelYear) {
    // Byte 19 is the last one needed, so 20 bytes are enough to compare. The arguments are ints
    // and the fields single bytes, so a four-digit year such as 2021 would not match.
    if (record.size() <= kPanelYear) {
        return true;
    }
    return record.panelWeek() == panelWeek && record.panelYear() == panelYear;
}

}  // namespace vexhue
