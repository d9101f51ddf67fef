// Pipe framing: splitting a request never reads past the message, every
// argument it finds lies inside it and frames back to the same bytes; a reply
// that parses rebuilds to exactly the bytes it came from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "pipe_client.h"
#include "pipe_messages.h"

using namespace brenwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> message(data, size);

    if (const auto request = SplitRequest(message)) {
        if (request->commandIndex >= kCommandCount) {
            vexa::fuzz::fail("a command index out of the table was accepted");
        }
        std::vector<BwBytes> arguments;
        for (std::size_t i = 0; i < request->argumentStarts.size(); ++i) {
            const auto argument = request->Argument(i);
            if (argument.data() < data || argument.data() + argument.size() > data + size) {
                vexa::fuzz::fail("an argument lies outside the message");
            }
            arguments.emplace_back(argument.begin(), argument.end());
        }
        const BwBytes framed = FrameRequest(request->commandIndex, arguments);
        if (framed.size() > size || !std::equal(framed.begin(), framed.end(), data)) {
            vexa::fuzz::fail("a split request does not frame back to its bytes");
        }
    }

    if (const auto items = ParseReply(message)) {
        std::vector<BwReplyItem> replyItems;
        for (const BwBytes& item : *items) {
            replyItems.push_back({static_cast<std::uint32_t>(item.size()), item.data()});
        }
        const std::vector<std::uint8_t> rebuilt = BuildReply(replyItems);
        if (rebuilt != std::vector<std::uint8_t>(message.begin(), message.end())) {
            vexa::fuzz::fail("a parsed reply does not rebuild to its bytes");
        }
    }
    return 0;
}
