/*
 * Judges a record by its bytes alone: one check compares a sum over the header with the value
 * stored in it, the other compares the size with what the table length calls for. Neither keeps
 * state, and the caller's span decides what counts as the record.
 */
#include "record_buffer.h"

namespace vexfw {
namespace {

constexpr std::size_t kSummedHeaderSize = 142;
// Bytes 28-29 hold the colour engine's checksum and 30-31 the sum itself;
// leaving both out lets a writer fill the two checks in either order.
constexpr std::size_t kEngineChecksum = 28;
constexpr std::size_t kByteSumLow = 30;
constexpr std::size_t kByteSumHigh = 31;
constexpr std::size_t kTableLength = 32;
constexpr std::uint16_t kShortTableLength = 256;
constexpr std::size_t kShortTableRecordSize = 4274;
constexpr std::size_t kLongTableRecordSize = 13490;

std::uint8_t byteAt(std::span<const std::uint8_t> record, std::size_t offset) {
    return offset < record.size() ? record[offset] : 0;
}

}  // namespace

RecordBuffer zeroRecordBuffer() {
    return RecordBuffer(kRecordBufferSize, 0);
}

bool RecordSumMatches(std::span<const std::uint8_t> record) {
    std::uint32_t total = 0;
    // The 138 summed bytes reach at most 138 * 255 = 35190, so the total fits the 16-bit stored
    // value.
    for (std::size_t offset = 0; offset < kSummedHeaderSize; ++offset) {
        if (offset < kEngineChecksum || offset > kByteSumHigh) {
            total += byteAt(record, offset);
        }
    }
    const std::uint32_t stored = byteAt(record, kByteSumLow) |
                                 (static_cast<std::uint32_t>(byteAt(record, kByteSumHigh)) << 8);
    return total == stored;
}

bool CanBeCalibrationRecord(std::span<const std::uint8_t> record) {
    if (record.size() < kSummedHeaderSize) {
        return false;
    }
    // The size test above keeps both indexes in range. Bytes 00 01 give 256, which asks for 4274
    // bytes.
    const std::uint16_t tableLength =
        record[kTableLength] | static_cast<std::uint16_t>(record[kTableLength + 1] << 8);
    return record.size() >=
           (tableLength == kShortTableLength ? kShortTableRecordSize : kLongTableRecordSize);
}

}  // namespace vexfw
