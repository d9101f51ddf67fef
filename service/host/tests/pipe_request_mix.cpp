/*
 * Drives one connection at a time through a numbered sequence of requests. runClient picks each
 * request's kind from its number and replaces the connection after anything that ends or spoils
 * it; a failed reconnect ends the run.
 */
#include "pipe_request_mix.h"

#include <thread>

#include "pipe_name.h"

namespace pipe_stress {

using brenwick::BwBytes;
using brenwick::BwPipeClient;
using vexa::win32::ERROR_SUCCESS;

std::unique_ptr<BwPipeClient> connectClient(std::chrono::seconds receiveTimeout) {
    std::unique_ptr<BwPipeClient> client;
    for (int attempt = 0; attempt < 500 && !client; ++attempt) {
        if (BwPipeClient::Connect(brenwick::ServicePipePath(), client) != ERROR_SUCCESS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (client) {
        client->SetReceiveTimeout(receiveTimeout);
    }
    return client;
}

std::vector<BwBytes> fillerArguments(int client, int n) {
    // Tested first, so a number that fits both rules, such as 105, gets the 100 KB argument.
    if (n % 100 == 5) {
        return {BwBytes(100 * 1024, static_cast<std::uint8_t>(client + n))};
    }
    if (n % 7 == 0) {
        return {BwBytes{}};
    }
    return {};
}

int runClient(int id, int requests, const RequestMix& mix) {
    int wrong = 0;
    auto client = connectClient(mix.receiveTimeout);
    for (int n = 0; n < requests && client; ++n) {
        if (n % 400 == 17) {  // empty message: the server closes the connection
            client->Send({});
            client = connectClient(mix.receiveTimeout);
        } else if (n % 400 == 97) {  // malformed: an argument past the end
            // Index low byte first, one argument, then the length 0x7FFFFFFF with no bytes after
            // it.
            client->Send(BwBytes{static_cast<std::uint8_t>(mix.malformedCommand & 0xFF),
                                 static_cast<std::uint8_t>(mix.malformedCommand >> 8), 1, 0xFF,
                                 0xFF, 0xFF, 0x7F});
            client = connectClient(mix.receiveTimeout);
        } else if (n % 200 == 53) {  // the client leaves before its reply
            client->Send(mix.abandonedRequest(id, n));
            client = connectClient(mix.receiveTimeout);
        } else if (!mix.call(*client, id, n)) {
            // A fresh connection keeps a late reply to this request from being read as the next
            // one's.
            ++wrong;
            client = connectClient(mix.receiveTimeout);
        }
    }
    // However many requests were left unsent, a lost connection adds just one.
    return client ? wrong : wrong + 1;
}

}  // namespace pipe_stress
