// The real pipe server under load: 64 clients each send 2000 requests of
// every kind the service meets (small, 100 KB, empty, malformed, and requests
// whose client leaves before the reply), the loop is stopped while clients
// are still talking, and afterwards no descriptor is left open.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pipe_client.h"
#include "pipe_request_mix.h"
#include "pipe_server.h"
#include "temporary_folder.h"

namespace {

using namespace brenwick;
using namespace std::chrono_literals;
using vexa::win32::ERROR_SUCCESS;

constexpr int kClients = 64;
constexpr int kRequestsPerClient = 2000;
constexpr std::uint16_t kEcho = 0;

std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

template <typename Predicate>
bool waitFor(Predicate done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// The echo handler hands back every argument; each request carries its
// client's number and its own, so a reply meant for another request or
// client shows.
BwCommandTable echoTable() {
    BwCommandTable table;
    table[kEcho] = [](const BwRequest& request) {
        std::vector<BwReplyItem> items;
        for (std::size_t i = 0; i < request.argumentStarts.size(); ++i) {
            items.push_back({request.ArgumentLength(i), request.Argument(i).data()});
        }
        return std::optional(BuildReply(items));
    };
    return table;
}

BwBytes tag(int client, int request) {
    const std::string text = std::to_string(client) + ":" + std::to_string(request);
    return BwBytes(text.begin(), text.end());
}

std::unique_ptr<BwPipeClient> connectClient() {
    return pipe_stress::connectClient(60s);
}

// Echo calls tagged with their client and number, and now and then filler.
pipe_stress::RequestMix echoMix() {
    pipe_stress::RequestMix mix;
    mix.malformedCommand = kEcho;
    mix.abandonedRequest = [](int client, int n) {
        return FrameRequest(kEcho, std::vector<BwBytes>{tag(client, n)});
    };
    mix.call = [](BwPipeClient& pipe, int client, int n) {
        std::vector<BwBytes> arguments{tag(client, n)}, reply;
        for (BwBytes& filler : pipe_stress::fillerArguments(client, n)) {
            arguments.push_back(std::move(filler));
        }
        return pipe.Call(kEcho, arguments, reply) == ERROR_SUCCESS && reply == arguments;
    };
    mix.receiveTimeout = 60s;
    return mix;
}

TEST(PipeServerStressTest, ManyClientsMixedRequestsAndAStopUnderLoad) {
    vexa::testsupport::TemporarySystemRoot root;
    const std::size_t descriptorsBefore = openDescriptors();
    {
        BwClientCommandProcessor processor(echoTable());
        std::thread loop([&] { processor.WaitAndProcessLoop(); });
        ASSERT_TRUE(waitFor([&] {
            struct stat info;
            return ::lstat(processor.PipePath().c_str(), &info) == 0;
        }));

        // Clients that stay connected across the stop and keep talking.
        std::atomic<bool> stopped{false};
        std::atomic<int> afterStop{0}, loadWrong{0};
        std::vector<std::thread> load;
        for (int id = 1000; id < 1008; ++id) {
            load.emplace_back([&, id] {
                auto client = connectClient();
                for (int n = 0; client && (!stopped || n % 50 != 0); ++n) {
                    std::vector<BwBytes> arguments{tag(id, n)}, reply;
                    if (client->Call(kEcho, arguments, reply) != ERROR_SUCCESS ||
                        reply != arguments) {
                        ++loadWrong;
                        return;
                    }
                    afterStop += stopped ? 1 : 0;
                }
            });
        }

        const pipe_stress::RequestMix mix = echoMix();
        std::vector<std::thread> clients;
        std::atomic<int> wrong{0};
        for (int id = 0; id < kClients; ++id) {
            clients.emplace_back(
                [&, id] { wrong += pipe_stress::runClient(id, kRequestsPerClient, mix); });
        }
        for (auto& c : clients) {
            c.join();
        }
        EXPECT_EQ(wrong, 0) << "replies that did not match their request";

        processor.StopLoop();
        loop.join();
        stopped = true;
        for (auto& l : load) {
            l.join();
        }
        EXPECT_EQ(loadWrong, 0);
        EXPECT_GT(afterStop, 0) << "connected clients are served after the stop";
        EXPECT_TRUE(waitFor([&] { return processor.ConnectionCount() == 0; }));
    }
    // Client threads close their connection just after they leave the
    // registry, so every descriptor is back soon after it is empty.
    EXPECT_TRUE(waitFor([&] { return openDescriptors() == descriptorsBefore; }))
        << openDescriptors() << " descriptors open, " << descriptorsBefore << " before";
}

}  // namespace
