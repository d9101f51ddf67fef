/*
 * Converts between the pipe's raw bytes and the structures that the command handlers use.
 * SplitRequest checks a whole message once and records where each argument starts; the BwRequest
 * accessors then find lengths and bytes from those offsets without copying, so the message buffer
 * must outlive the request. BuildReply works the other way and copies every item into one buffer.
 */
#include "pipe_messages.h"

#include <cstring>
#include <stdexcept>

namespace brenwick {

std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more never lands in the sign
    // bit of an int.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t BwRequest::ArgumentLength(std::size_t index) const {
    // An index past the last argument makes at() throw std::out_of_range.
    return ReadLittleEndian32(message.data() + argumentStarts.at(index) - 4);
}

std::span<const std::uint8_t> BwRequest::Argument(std::size_t index) const {
    return message.subspan(argumentStarts.at(index), ArgumentLength(index));
}

std::optional<BwRequest> SplitRequest(std::span<const std::uint8_t> message) {
    const std::size_t total = message.size();
    if (total < 3) {
        return std::nullopt;
    }
    BwRequest request{message, static_cast<std::uint16_t>(message[0] | message[1] << 8), {}};
    if (request.commandIndex >= kCommandCount) {
        return std::nullopt;
    }
    const unsigned count = message[2];
    std::size_t offset = 3;
    for (unsigned i = 0; i < count; ++i) {
        // The offset never passes the total, so this unsigned subtraction cannot wrap.
        if (total - offset < 4) {
            return std::nullopt;
        }
        const std::uint32_t length = ReadLittleEndian32(message.data() + offset);
        // Compared against what remains, so no length can wrap the offset.
        if (length > total - offset - 4) {
            return std::nullopt;
        }
        request.argumentStarts.push_back(offset + 4);
        // With a first argument of 4 bytes, its start is 7 and the next length field is at 11.
        offset += 4 + std::size_t{length};
    }
    return request;
}

std::vector<std::uint8_t> BuildReply(std::span<const BwReplyItem> items) {
    if (items.size() > 255) {
        throw std::length_error("a reply holds at most 255 items");
    }
    std::vector<std::uint8_t> reply{static_cast<std::uint8_t>(items.size())};
    for (const BwReplyItem& item : items) {
        for (int shift = 0; shift < 32; shift += 8) {
            reply.push_back(static_cast<std::uint8_t>(item.length >> shift));
        }
        // Skips the pointer arithmetic for an empty item, whose pointer may be null.
        if (item.length != 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(item.bytes);
            reply.insert(reply.end(), bytes, bytes + item.length);
        }
    }
    return reply;
}

std::vector<std::uint8_t> BuildReply(std::initializer_list<BwReplyItem> items) {
    return BuildReply(std::span<const BwReplyItem>(items.begin(), items.size()));
}

}  // namespace brenwick
