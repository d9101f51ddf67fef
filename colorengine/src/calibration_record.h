// The panel calibration record, DisplayColorProfile.bin or a golden file:
// where it lives, how it is read, identified and checksummed, and typed access
// to the fields the engine uses. Integers and floats are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexhue {

using Xyz = std::array<float, 3>;

namespace record_layout {
inline constexpr size_t kCalibratedMode = 10;
inline constexpr size_t kManufacturerId = 14;
inline constexpr size_t kProductCode = 16;
inline constexpr size_t kPanelWeek = 18;
inline constexpr size_t kPanelYear = 19;
inline constexpr size_t kSupportedModes = 26;
inline constexpr size_t kRecordCrc = 28;
inline constexpr size_t kFirmwareByteSum = 30;
inline constexpr size_t kTableLength = 32;
inline constexpr size_t kStoredMatrix = 34;
inline constexpr size_t kChannelOffsets = 70;
inline constexpr size_t kPanelGamma = 130;
// The header, bytes 0 to 141, is what the checksum covers.
inline constexpr size_t kHeaderSize = 142;

// Body blocks move 9216 bytes (768 more 12-byte table entries) further on in
// any record whose table length is not 256.
inline constexpr size_t kShortTableLength = 256;
inline constexpr size_t kLongTableShift = 768 * 12;
inline constexpr size_t kProfilePrimariesShort = 3332;  // white; red +36, green +84, blue +132
inline constexpr size_t kMeasuredPatchesShort = 4226;   // twelve floats
inline constexpr size_t kRecordSizeShort = 4274;
inline constexpr size_t kRecordSizeLong = kRecordSizeShort + kLongTableShift;  // 13490

size_t profilePrimariesOffset(std::uint16_t tableLength);
size_t measuredPatchesOffset(std::uint16_t tableLength);
// The size the engine relies on for a record of this table length.
size_t requiredRecordSize(std::uint16_t tableLength);
}  // namespace record_layout

// The four XYZ triples of the profilePrimaries block.
struct ProfilePrimaries {
    Xyz white;
    Xyz red;
    Xyz green;
    Xyz blue;
};

// A read-only view of a record's bytes. Header fields need the 142-byte
// header, body blocks the full size for the table length; a record that
// passes checkRecordCrc has both. Reading a field the record does not hold
// throws std::out_of_range, so a short record is never read past its end.
class CalibrationRecord {
  public:
    explicit CalibrationRecord(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

    std::uint16_t calibratedMode() const;
    std::uint8_t panelWeek() const;
    std::uint8_t panelYear() const;
    std::uint16_t supportedModes() const;
    std::uint16_t recordCrc() const;
    std::uint16_t tableLength() const;
    std::array<float, 9> storedMatrix() const;
    Xyz channelOffsets() const;
    Xyz panelGamma() const;
    ProfilePrimaries profilePrimaries() const;
    // X, Y, Z of the white patch, then of the red, green and blue patches.
    std::array<float, 12> measuredPatches() const;

    // The monitor's Plug-and-Play identifier from bytes 14 to 17, e.g. "AUOB3ED".
    std::string panelPnpId() const;

  private:
    std::uint8_t byteAt(size_t offset) const;
    std::uint16_t u16At(size_t offset) const;
    float floatAt(size_t offset) const;
    template <size_t N>
    std::array<float, N> floatsAt(size_t offset) const;

    std::span<const std::uint8_t> bytes_;
};

// The folder of the running program's executable followed by
// "/DisplayColorProfile.bin".
std::string calibrationFilePath();

// The engine's existence rule: false only when the attribute query fails with
// ERROR_FILE_NOT_FOUND. A missing folder on the way counts as existing, and
// the read that follows fails.
bool calibrationFileExists(const std::string& path);

// The longest file that can hold a record: the firmware copy holds at most
// this many bytes, and every record layout is far shorter.
inline constexpr std::size_t kMaxRecordSize = 70000;

// The whole file as bytes, as it is now (kept in memory between calls while
// the file stays unchanged; see RememberedFile). A file that cannot be
// opened, or is not a regular file, writes "QQQQQQ" to standard output; it,
// an empty file, a file longer than kMaxRecordSize (not read at all) and a
// failed read give nothing.
std::optional<std::vector<std::uint8_t>> readCalibrationFile(const std::string& path);

// calibrationFileExists and readCalibrationFile in one: nothing, with
// `missing` set and nothing written, where the file does not exist; otherwise
// what readCalibrationFile gives.
std::optional<std::vector<std::uint8_t>> readCalibrationFileIfPresent(const std::string& path,
                                                                      bool& missing);

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, no reflection, no final xor).
std::uint16_t crc16CcittFalse(std::span<const std::uint8_t> bytes);

// The checksum the engine keeps at bytes 28-29: the CRC of the header with
// bytes 28 to 31 taken as 0xFF. Needs the 142-byte header.
std::uint16_t computeRecordCrc(std::span<const std::uint8_t> record);

// True when the record holds the full size for its table length and its
// stored checksum matches. Shorter records count as damaged.
bool checkRecordCrc(const CalibrationRecord& record);

// False when bytes 18 and 19 differ from the caller's panel week and year. A
// record too short to hold them is not refused here but by checkRecordCrc, so
// that every short record is reported as damaged.
bool identifiesPanel(const CalibrationRecord& record, int panelWeek, int panelYear);

}  // namespace vexhue
