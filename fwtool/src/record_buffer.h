// The tool's record buffers and the byte sum ("CRC" in its messages) that it
// applies to every record it reads or writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexfw {

// A record occupies the first `length` bytes of a buffer; the rest stays zero,
// which leaves room for the two zero bytes stored after it in firmware.
inline constexpr std::size_t kRecordBufferSize = 70002;
// Longer inputs, files and stored lengths do not fit a buffer and are refused.
inline constexpr std::size_t kMaxRecordLength = 70000;

using RecordBuffer = std::vector<std::uint8_t>;

// A zero-filled buffer of kRecordBufferSize bytes.
RecordBuffer zeroRecordBuffer();

// True when the unsigned sum of bytes 0 to 141, leaving out 28 to 31, equals
// the little-endian 16-bit value at 30 and 31. Bytes past the end of the span
// count as zero, so an all-zero or empty record passes.
bool RecordSumMatches(std::span<const std::uint8_t> record);

// True when `record` (exactly the record's bytes) is long enough to be a
// calibration record: the 142-byte header and the body its table length
// (bytes 32-33) calls for, 4274 bytes in all for 256-entry tables and 13490
// for any other. The tool reads no other field; the layout is the colour
// engine's, which the tool does not link.
bool CanBeCalibrationRecord(std::span<const std::uint8_t> record);

}  // namespace vexfw
