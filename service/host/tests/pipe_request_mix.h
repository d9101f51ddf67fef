// The request mix of the pipe stress tests. By its number, a client's request
// is an empty message, a malformed one (an argument past the end), a request
// the client leaves before its reply, or a call; the server closes the
// connection after the first two, and the client connects again. The calls
// are the test's own, with filler arguments now and then.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pipe_client.h"

namespace pipe_stress {

// Connects to the service's pipe, trying for about a second; null when it
// never accepts. Replies are awaited up to `receiveTimeout`.
std::unique_ptr<brenwick::BwPipeClient> connectClient(std::chrono::seconds receiveTimeout);

// The arguments the mix adds to request `n` of `client`: 100 KB every
// hundredth request, an empty argument every seventh, none otherwise.
std::vector<brenwick::BwBytes> fillerArguments(int client, int n);

struct RequestMix {
    // The command index the malformed messages carry.
    std::uint16_t malformedCommand = 0;
    // The framed request a client sends and leaves without its reply.
    std::function<brenwick::BwBytes(int client, int n)> abandonedRequest;
    // Makes request `n` of `client` as a call; true when its reply is right.
    std::function<bool(brenwick::BwPipeClient& pipe, int client, int n)> call;
    std::chrono::seconds receiveTimeout{60};
};

// Sends `requests` requests of the mix as `client`; the number of replies that
// were wrong, plus one when the client could not connect again.
int runClient(int client, int requests, const RequestMix& mix);

}  // namespace pipe_stress
