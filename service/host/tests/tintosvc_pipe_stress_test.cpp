// The running TintoSvc under pipe load, with its real command handlers on a
// simulated laptop: 64 clients each send a mix of requests (the version
// command, 100 KB requests, visual-mode changes through the colour engine,
// empty and malformed messages, and requests whose client leaves before the
// reply), the service's descriptors are counted before and after, and the
// service is stopped while clients are still talking.
//
// VEXA_PIPE_STRESS_REQUESTS sets the requests per client (2000 by default;
// a smaller number for a quick run).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "pipe_client.h"
#include "pipe_name.h"
#include "pipe_request_mix.h"
#include "servicesystem/service_system.h"
#include "vexhue.h"

namespace tintosvc_test {
namespace {

namespace fs = std::filesystem;
using brenwick::BwBytes;
using brenwick::BwPipeClient;
using vexa::win32::ERROR_SUCCESS;

constexpr int kClients = 64;
constexpr int kLoadClients = 8;
constexpr std::uint16_t kGetDriverVersion = 3;
constexpr std::uint16_t kAdjustVisualMode = 4;

int requestsPerClient() {
    const char* text = std::getenv("VEXA_PIPE_STRESS_REQUESTS");
    const int requests = text != nullptr ? std::atoi(text) : 0;
    return requests > 0 ? requests : 2000;
}

std::size_t openDescriptors(pid_t process) {
    const fs::path folder = "/proc/" + std::to_string(process) + "/fd";
    std::error_code ec;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder, ec), {}));
}

// The descriptor count once it has stayed the same for half a second.
std::size_t settledDescriptors(pid_t process) {
    std::size_t count = openDescriptors(process);
    for (int same = 0, rounds = 0; same < 10 && rounds < 400; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = openDescriptors(process);
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

const std::vector<BwBytes> kVersionReply = {BwBytes(4, 0),
                                            BwBytes{'1', '.', '0', '.', '0', '.', '1', '1', 0, 0}};

BwBytes int32Bytes(std::int32_t value) {
    BwBytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// A visual-mode change through the colour engine. Even clients ask for sRGB,
// which the panel's record supports (status 0); odd clients for a mode with
// two bits set, which the engine refuses (-3): a reply meant for another
// client shows.
std::vector<BwBytes> visualModeRequest(int client) {
    const VisualModeColorParameter parameters{0.5f, 0.5f, 2.2f, 0.5f, 0.5f, 0.5f, 6500};
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&parameters);
    return {int32Bytes(0x8002), int32Bytes(client % 2 == 0 ? 2 : 3),
            BwBytes(raw, raw + sizeof parameters), int32Bytes(0)};
}

std::vector<BwBytes> visualModeReply(int client) {
    return {int32Bytes(client % 2 == 0 ? 0 : -3)};
}

std::unique_ptr<BwPipeClient> connectClient() {
    return pipe_stress::connectClient(std::chrono::seconds(120));
}

// Version commands, whose reply ignores the filler arguments (they are split
// all the same), and every fiftieth call a visual-mode change.
pipe_stress::RequestMix serviceMix() {
    pipe_stress::RequestMix mix;
    mix.malformedCommand = kGetDriverVersion;
    mix.abandonedRequest = [](int client, int) {
        return brenwick::FrameRequest(kAdjustVisualMode, visualModeRequest(client));
    };
    mix.call = [](BwPipeClient& pipe, int client, int n) {
        std::vector<BwBytes> reply;
        if (n % 50 == 11) {
            return pipe.Call(kAdjustVisualMode, visualModeRequest(client), reply) ==
                       ERROR_SUCCESS &&
                   reply == visualModeReply(client);
        }
        return pipe.Call(kGetDriverVersion, pipe_stress::fillerArguments(client, n), reply) ==
                   ERROR_SUCCESS &&
               reply == kVersionReply;
    };
    mix.receiveTimeout = std::chrono::seconds(120);
    return mix;
}

class TintoSvcPipeStress : public testing::Test {
  protected:
    void SetUp() override {
        system_.makeSimulatedLaptop();
        service_ = system_.startRunningService();
    }

    void TearDown() override {
        if (HasFailure()) {
            const std::string log = system_.serviceLog();
            std::cerr << "service log (last 4000 bytes):\n"
                      << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        }
    }

    ServiceSystem system_;
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(TintoSvcPipeStress, ManyClientsMixedRequestsAndAStopUnderLoad) {
    const int requests = requestsPerClient();
    // A first client takes every command path once, so that what the service
    // opens once and keeps (the registry store, the graphics driver) is open
    // before the count.
    {
        auto first = connectClient();
        ASSERT_TRUE(first);
        std::vector<BwBytes> reply;
        ASSERT_EQ(first->Call(kGetDriverVersion, {}, reply), ERROR_SUCCESS);
        ASSERT_EQ(first->Call(kAdjustVisualMode, visualModeRequest(0), reply), ERROR_SUCCESS);
        ASSERT_EQ(reply, visualModeReply(0));
    }
    const std::size_t descriptorsBefore = settledDescriptors(service_->pid());

    const pipe_stress::RequestMix mix = serviceMix();
    std::vector<std::thread> clients;
    std::atomic<int> wrong{0};
    for (int id = 0; id < kClients; ++id) {
        clients.emplace_back([&, id] { wrong += pipe_stress::runClient(id, requests, mix); });
    }
    for (auto& c : clients) {
        c.join();
    }
    EXPECT_EQ(wrong, 0) << "replies that did not match their request";
    // Connections are closed as their client threads end.
    EXPECT_TRUE(waitFor([&] { return openDescriptors(service_->pid()) == descriptorsBefore; }))
        << openDescriptors(service_->pid()) << " descriptors open in the service, "
        << descriptorsBefore << " before";

    // Clients that keep talking across the stop: every reply they get is
    // right, and the stop ends their connections rather than waiting for
    // them to leave.
    std::atomic<bool> stopping{false};
    // A client counts as served once its first reply came, so that the stop
    // meets clients the service is already talking to.
    std::atomic<int> loadWrong{0}, served{0}, cutOff{0};
    std::vector<std::thread> load;
    for (int id = 1000; id < 1000 + kLoadClients; ++id) {
        load.emplace_back([&, id] {
            auto client = connectClient();
            for (int n = 0; client; ++n) {
                std::vector<BwBytes> reply;
                const bool visual = n % 10 == 3;
                const auto arguments = visual ? visualModeRequest(id) : std::vector<BwBytes>{};
                if (client->Call(visual ? kAdjustVisualMode : kGetDriverVersion, arguments,
                                 reply) != ERROR_SUCCESS) {
                    ++(stopping ? cutOff : loadWrong);
                    return;
                }
                if (reply != (visual ? visualModeReply(id) : kVersionReply)) {
                    ++loadWrong;
                    return;
                }
                served += n == 0 ? 1 : 0;
            }
        });
    }
    EXPECT_TRUE(waitFor([&] { return served == kLoadClients; }));
    stopping = true;
    service_->signal(SIGTERM);
    // The accept loop has ended and every connection is closed once the stop
    // is reported.
    bool stopReported = false;
    for (std::string report = " "; !report.empty() && !stopReported;) {
        report = system_.nextStatus(std::chrono::seconds(60));
        stopReported = report.find("SERVICE_STOPPED") != std::string::npos;
    }
    EXPECT_TRUE(stopReported) << "the stop was not reported";
    std::unique_ptr<BwPipeClient> late;
    EXPECT_NE(BwPipeClient::Connect(brenwick::ServicePipePath(), late), ERROR_SUCCESS);
    for (auto& l : load) {
        l.join();
    }
    EXPECT_EQ(loadWrong, 0);
    EXPECT_EQ(cutOff, kLoadClients) << "clients still served after the stop";

    const auto status = service_->wait(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the service did not end after the stop";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace tintosvc_test
