/*
 * Lays out a binary record in a zeroed buffer from a set of field values, writing numbers in
 * little-endian order at fixed offsets. Header fields come first, then the body blocks, whose
 * offsets move with the table length, and the two check values come last because they are computed
 * from the finished header. Tests that edit a built record can have both checks computed again.
 */
#include "records/record_builder.h"

#include <bit>
#include <cstddef>

#include "files/atomic_file.h"

namespace vexa::recordgen {
namespace {

// The record layout as the firmware writes it, described here on its own so
// that records built for tests do not share a mistake with the engine's reader.
constexpr size_t kCalibratedMode = 10;
constexpr size_t kManufacturerId = 14;  // and the product code at 16
constexpr size_t kPanelWeek = 18;
constexpr size_t kPanelYear = 19;
constexpr size_t kSupportedModes = 26;
constexpr size_t kRecordCrc = 28;
constexpr size_t kFirmwareByteSum = 30;
constexpr size_t kTableLength = 32;
// The distances between offsets bound the blocks: 36 bytes for the matrix (9 floats), 60 for the
// channel offsets (15 floats) and 12 for the gamma (3 floats), which ends exactly at kHeaderSize.
constexpr size_t kStoredMatrix = 34;
constexpr size_t kChannelOffsets = 70;
constexpr size_t kPanelGamma = 130;
constexpr size_t kHeaderSize = 142;
// A table length other than 256 holds 768 more 12-byte entries before the body blocks.
constexpr size_t kProfilePrimaries = 3332;
constexpr size_t kMeasuredPatches = 4226;
constexpr size_t kShortRecordSize = 4274;

size_t bodyShift(std::uint16_t tableLength) {
    return tableLength == 256 ? 0 : 768 * 12;
}

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF) over the header with
// the four check bytes 28 to 31 taken as 0xFF.
std::uint16_t headerCrc(const std::vector<std::uint8_t>& record) {
    std::uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < kHeaderSize; ++i) {
        // With all four bytes masked, the result does not depend on what either check field holds,
        // so the byte sum can be written after the CRC without making it stale. The record must
        // have at least kHeaderSize bytes, as nothing here tests its length.
        const std::uint8_t byte = (i >= kRecordCrc && i < kTableLength) ? 0xFF : record[i];
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void putU16(std::vector<std::uint8_t>& r, size_t offset, std::uint16_t v) {
    r[offset] = static_cast<std::uint8_t>(v & 0xFF);
    r[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

template <size_t N>
void putFloats(std::vector<std::uint8_t>& r, size_t offset, const std::array<float, N>& values) {
    for (size_t i = 0; i < N; ++i) {
        // Shifting the bit pattern gives the same byte order on every host: 1.0f is 0x3F800000 and
        // is stored as 00 00 80 3F.
        const auto bits = std::bit_cast<std::uint32_t>(values[i]);
        for (size_t b = 0; b < 4; ++b) {
            r[offset + 4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
}

}  // namespace

std::vector<std::uint8_t> buildRecord(const RecordFields& f) {
    // A table length of 256 gives 4274 bytes, and any other value gives 4274 + 9216 = 13490. Bytes
    // that no field below covers stay zero.
    std::vector<std::uint8_t> r(kShortRecordSize + bodyShift(f.tableLength), 0);
    // Bytes the engine does not interpret get a recognisable pattern.
    for (size_t i = 0; i < 10; ++i) {
        r[i] = static_cast<std::uint8_t>('V' + i);
    }
    putU16(r, kCalibratedMode, f.calibratedMode);
    for (size_t i = 0; i < 4; ++i) {
        r[kManufacturerId + i] = f.panelIdBytes[i];
    }
    r[kPanelWeek] = f.panelWeek;
    r[kPanelYear] = f.panelYear;
    putU16(r, kSupportedModes, f.supportedModes);
    putU16(r, kTableLength, f.tableLength);
    putFloats(r, kStoredMatrix, f.storedMatrix);
    putFloats(r, kChannelOffsets, f.channelOffsets);
    putFloats(r, kPanelGamma, f.panelGamma);
    const size_t primaries = kProfilePrimaries + bodyShift(f.tableLength);
    // Each primary takes 12 bytes, but they are not adjacent. With a table length of 256 they
    // start at 3332, 3368, 3416 and 3464.
    const std::array<size_t, 4> primaryOffsets{0, 36, 84, 132};
    for (size_t p = 0; p < 4; ++p) {
        putFloats(r, primaries + primaryOffsets[p],
                  std::array<float, 3>{f.profilePrimaries[3 * p], f.profilePrimaries[3 * p + 1],
                                       f.profilePrimaries[3 * p + 2]});
    }
    putFloats(r, kMeasuredPatches + bodyShift(f.tableLength), f.measuredPatches);
    // Leaving a check out keeps its two bytes at zero.
    if (f.fillRecordCrc) {
        putU16(r, kRecordCrc, headerCrc(r));
    }
    if (f.fillByteSum) {
        putU16(r, kFirmwareByteSum, recordByteSum(r));
    }
    return r;
}

std::uint16_t recordByteSum(const std::vector<std::uint8_t>& record) {
    std::uint32_t sum = 0;
    for (size_t i = 0; i < kHeaderSize && i < record.size(); ++i) {
        // The four check bytes are skipped, so at most 138 bytes are added. Their sum cannot
        // exceed 138 * 255 = 35190, and the narrowing below loses nothing. A record shorter than
        // the header is summed as far as it goes.
        if (i < kRecordCrc || i >= kTableLength) {
            sum += record[i];
        }
    }
    return static_cast<std::uint16_t>(sum);
}

// Needs a whole header, because headerCrc reads all 142 bytes. Bytes after the header affect
// neither check.
void refreshChecks(std::vector<std::uint8_t>& record) {
    putU16(record, kRecordCrc, headerCrc(record));
    putU16(record, kFirmwareByteSum, recordByteSum(record));
}

bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    return replaceFileAtomically(path, bytes, 0644);
}

}  // namespace vexa::recordgen
