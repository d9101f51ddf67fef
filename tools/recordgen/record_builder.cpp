/*
 * Lays out a calibration record as a byte vector and fills in its two check values. The field
 * values go in first at fixed offsets or at offsets derived from the table length, then the
 * checksum and the byte sum are computed from the finished bytes. A record edited afterwards needs
 * both checks computed again before it is written out through an atomic file replacement.
 */
#include "record_builder.h"

#include <bit>

#include "atomic_file.h"
#include "calibration_record.h"

namespace vexa::recordgen {
namespace {

using namespace vexhue::record_layout;

// Stores the low byte first, so 0x0400 becomes 00 04. The vector must already reach offset + 1,
// because indexing does not grow it.
void putU16(std::vector<std::uint8_t>& r, size_t offset, std::uint16_t v) {
    r[offset] = static_cast<std::uint8_t>(v & 0xFF);
    r[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Copies the bit pattern of the float low byte first, whatever the byte order of the host: 1.0f is
// 0x3F800000 and is stored as 00 00 80 3F.
template <size_t N>
void putFloats(std::vector<std::uint8_t>& r, size_t offset, const std::array<float, N>& values) {
    for (size_t i = 0; i < N; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(values[i]);
        for (size_t b = 0; b < 4; ++b) {
            r[offset + 4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
}

}  // namespace

std::vector<std::uint8_t> buildRecord(const RecordFields& f) {
    // Whatever is not written below stays zero, including a check value whose fill flag is off.
    std::vector<std::uint8_t> r(requiredRecordSize(f.tableLength), 0);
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
    const size_t primaries = profilePrimariesOffset(f.tableLength);
    // Byte offsets of the four XYZ triples inside the primaries block. A triple takes 12 bytes, so
    // the gaps between them, such as bytes 12 to 35, stay zero.
    const std::array<size_t, 4> primaryOffsets{0, 36, 84, 132};
    for (size_t p = 0; p < 4; ++p) {
        putFloats(r, primaries + primaryOffsets[p],
                  std::array<float, 3>{f.profilePrimaries[3 * p], f.profilePrimaries[3 * p + 1],
                                       f.profilePrimaries[3 * p + 2]});
    }
    putFloats(r, measuredPatchesOffset(f.tableLength), f.measuredPatches);
    // The checks read r itself, so a field written after this point would make them stale.
    if (f.fillRecordCrc) {
        putU16(r, kRecordCrc, vexhue::computeRecordCrc(r));
    }
    if (f.fillByteSum) {
        putU16(r, kFirmwareByteSum, recordByteSum(r));
    }
    return r;
}

std::uint16_t recordByteSum(const std::vector<std::uint8_t>& record) {
    std::uint32_t sum = 0;
    for (size_t i = 0; i < kHeaderSize && i < record.size(); ++i) {
        // Leaves out both stored checks, so the sum is the same before and after they are filled
        // in.
        if (i < kRecordCrc || i >= kTableLength) {
            sum += record[i];
        }
    }
    // Keeps the sum modulo 65536.
    return static_cast<std::uint16_t>(sum);
}

void refreshChecks(std::vector<std::uint8_t>& record) {
    putU16(record, kRecordCrc, vexhue::computeRecordCrc(record));
    putU16(record, kFirmwareByteSum, recordByteSum(record));
}

bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    return replaceFileAtomically(path, bytes, 0644);
}

}  // namespace vexa::recordgen
