// The client side of the service's pipe: frames requests, sends them and
// parses the replies. Used by the service's own tools and by the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "localpipe/local_pipe.h"

namespace brenwick {

using vexa::win32::DWORD;
using BwBytes = std::vector<std::uint8_t>;

// The request message: command index (2 bytes little-endian), argument count,
// then each argument's 4-byte length and bytes. std::length_error for more
// than 255 arguments or an argument of 4 GiB or more.
BwBytes FrameRequest(std::uint16_t commandIndex, std::span<const BwBytes> arguments);

// A 4-byte little-endian argument or reply value.
BwBytes LittleEndian32(std::uint32_t value);

// The items of a reply message; empty when the message is not exactly a
// count byte followed by that many length-prefixed items.
std::optional<std::vector<BwBytes>> ParseReply(std::span<const std::uint8_t> reply);

class BwPipeClient {
  public:
    // Connects to the service's pipe at `pipePath`.
    static DWORD Connect(const std::string& pipePath, std::unique_ptr<BwPipeClient>& client);

    // A Receive that waits longer than `timeout` fails with ERROR_TIMEOUT.
    DWORD SetReceiveTimeout(std::chrono::milliseconds timeout) {
        return connection_->setReceiveTimeout(timeout);
    }

    // Sends one message as it is.
    DWORD Send(std::span<const std::uint8_t> message);

    // Receives one whole message. ERROR_BROKEN_PIPE when the service has
    // closed the connection.
    DWORD Receive(BwBytes& message);

    // Sends a request and receives its reply's items. ERROR_INVALID_DATA when
    // the reply is malformed.
    DWORD Call(std::uint16_t commandIndex, std::span<const BwBytes> arguments,
               std::vector<BwBytes>& items);

  private:
    explicit BwPipeClient(std::unique_ptr<vexa::localpipe::PipeConnection> connection)
        : connection_(std::move(connection)) {}

    std::unique_ptr<vexa::localpipe::PipeConnection> connection_;
};

}  // namespace brenwick
