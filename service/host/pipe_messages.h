// Framing of the pipe's messages as the server reads and writes them.
//
// Request (little-endian): command index (2 bytes), argument count N (1 byte),
// then N arguments, each a 4-byte length L and L bytes; bytes after the N-th
// argument are ignored. Reply: item count M (1 byte), then M items, each a
// 4-byte length L and L bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace brenwick {

// Command indexes run from 0 to kCommandCount - 1: the five colour commands,
// the colour-accuracy report, then the storing of the visual-mode values.
inline constexpr std::uint16_t kCommandCount = 7;

// Commands that only read: they change neither the screen, the settings nor
// the firmware copy.
inline constexpr std::uint16_t kGetDriverVersionCommand = 3;
inline constexpr std::uint16_t kColorAccuracyReportCommand = 5;

// A validated request, split into its arguments.
struct BwRequest {
    std::span<const std::uint8_t> message;
    std::uint16_t commandIndex;
    // Offsets into the message of each argument's bytes; an argument's length
    // is the 32-bit value in the 4 bytes just before its start.
    std::vector<std::size_t> argumentStarts;

    std::uint32_t ArgumentLength(std::size_t index) const;
    std::span<const std::uint8_t> Argument(std::size_t index) const;
};

// Validates and splits a request: empty when it is shorter than 3 bytes, its
// command index is kCommandCount or more, or an argument runs past its end.
std::optional<BwRequest> SplitRequest(std::span<const std::uint8_t> message);

struct BwReplyItem {
    std::uint32_t length;
    const void* bytes;  // may be null when length is 0
};

// The reply buffer: the count byte, then each item's length and bytes. At
// most 255 items (std::length_error otherwise).
std::vector<std::uint8_t> BuildReply(std::span<const BwReplyItem> items);
std::vector<std::uint8_t> BuildReply(std::initializer_list<BwReplyItem> items);

std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes);

}  // namespace brenwick
