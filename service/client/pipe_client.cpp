/*
 * Encodes requests, moves whole messages over a pipe connection and splits replies into items.
 * Call ties the steps together in the order FrameRequest, Send, Receive, ParseReply and stops at
 * the first error. Pipe errors come back as DWORD codes, while a request that cannot be encoded
 * throws std::length_error before anything is sent.
 */
#include "pipe_client.h"

#include <stdexcept>

namespace brenwick {
namespace {

using namespace vexa::win32;

void appendLittleEndian32(BwBytes& out, std::uint32_t value) {
    // Puts the lowest byte first whatever the host's byte order: 0x8005 gives 05 80 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

}  // namespace

BwBytes LittleEndian32(std::uint32_t value) {
    BwBytes bytes;
    appendLittleEndian32(bytes, value);
    return bytes;
}

BwBytes FrameRequest(std::uint16_t commandIndex, std::span<const BwBytes> arguments) {
    // The count is sent as a single byte, in which 256 would turn into 0.
    if (arguments.size() > 255) {
        throw std::length_error("a request holds at most 255 arguments");
    }
    BwBytes message{static_cast<std::uint8_t>(commandIndex),
                    static_cast<std::uint8_t>(commandIndex >> 8),
                    static_cast<std::uint8_t>(arguments.size())};
    for (const BwBytes& argument : arguments) {
        if (argument.size() > 0xFFFFFFFFu) {
            throw std::length_error("a request argument is shorter than 4 GiB");
        }
        appendLittleEndian32(message, static_cast<std::uint32_t>(argument.size()));
        message.insert(message.end(), argument.begin(), argument.end());
    }
    return message;
}

std::optional<std::vector<BwBytes>> ParseReply(std::span<const std::uint8_t> reply) {
    if (reply.empty()) {
        return std::nullopt;
    }
    std::vector<BwBytes> items;
    std::size_t offset = 1;
    for (unsigned i = 0; i < reply[0]; ++i) {
        // `offset` never passes reply.size(), so the subtraction cannot wrap. Comparing a length
        // with the bytes left, rather than adding it to `offset`, keeps 0xFFFFFFFF from
        // overflowing the sum.
        if (reply.size() - offset < 4) {
            return std::nullopt;
        }
        // Each byte is widened first, because one promoted to int and shifted by 24 could reach
        // the sign bit.
        const std::uint32_t length = static_cast<std::uint32_t>(reply[offset]) |
                                     static_cast<std::uint32_t>(reply[offset + 1]) << 8 |
                                     static_cast<std::uint32_t>(reply[offset + 2]) << 16 |
                                     static_cast<std::uint32_t>(reply[offset + 3]) << 24;
        offset += 4;
        if (length > reply.size() - offset) {
            return std::nullopt;
        }
        items.emplace_back(reply.begin() + offset, reply.begin() + offset + length);
        offset += length;
    }
    if (offset != reply.size()) {
        return std::nullopt;
    }
    return items;
}

DWORD BwPipeClient::Connect(const std::string& pipePath, std::unique_ptr<BwPipeClient>& client) {
    std::unique_ptr<vexa::localpipe::PipeConnection> connection;
    const DWORD error = vexa::localpipe::connectToPipe(pipePath, connection);
    if (error == ERROR_SUCCESS) {
        client.reset(new BwPipeClient(std::move(connection)));
    }
    return error;
}

DWORD BwPipeClient::Send(std::span<const std::uint8_t> message) {
    std::size_t written = 0;
    const DWORD error = connection_->write(message.data(), message.size(), written);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // A short write counts as a failure even though write itself reported success.
    return written == message.size() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD BwPipeClient::Receive(BwBytes& message) {
    message.clear();
    DWORD status;
    do {
        std::uint8_t chunk[512];
        std::size_t got = 0;
        status = connection_->read(chunk, sizeof chunk, got);
        // ERROR_MORE_DATA means that the message goes on beyond this chunk: with full reads, 1200
        // bytes arrive as 512, 512 and 176. After a failure midway, `message` keeps the chunks
        // read so far.
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
            return status;
        }
        message.insert(message.end(), chunk, chunk + got);
    } while (status == ERROR_MORE_DATA);
    // The service never sends an empty message: nothing means the end.
    return message.empty() ? ERROR_BROKEN_PIPE : ERROR_SUCCESS;
}

DWORD BwPipeClient::Call(std::uint16_t commandIndex, std::span<const BwBytes> arguments,
                         std::vector<BwBytes>& items) {
    if (DWORD error = Send(FrameRequest(commandIndex, arguments)); error != ERROR_SUCCESS) {
        return error;
    }
    BwBytes reply;
    if (DWORD error = Receive(reply); error != ERROR_SUCCESS) {
        return error;
    }
    auto parsed = ParseReply(reply);
    if (!parsed) {
        return ERROR_INVALID_DATA;
    }
    // `items` is replaced only once the whole reply has parsed.
    items = std::move(*parsed);
    return ERROR_SUCCESS;
}

}  // namespace brenwick
