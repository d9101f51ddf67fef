// The running TintoSvc stopped while clients are connected, and its system-bus
// connection when the bus is away at the start or never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "pipe_client.h"
#include "pipe_name.h"
#include "registry/registry.h"
#include "servicesystem/service_system.h"
#include "silent_bus.h"

namespace tintosvc_test {
namespace {

using brenwick::BwBytes;
using brenwick::BwPipeClient;
using testing::HasSubstr;
using vexa::win32::DWORD;
using vexa::win32::ERROR_SUCCESS;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;
constexpr std::uint16_t kSetColorProfile = 0;
constexpr std::uint16_t kGetDriverVersion = 3;
constexpr char kSettingsKey[] = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";

std::unique_ptr<BwPipeClient> connectClient() {
    std::unique_ptr<BwPipeClient> client;
    if (BwPipeClient::Connect(brenwick::ServicePipePath(), client) != ERROR_SUCCESS) {
        return nullptr;
    }
    client->SetReceiveTimeout(std::chrono::seconds(30));
    return client;
}

// Stops the service and waits for its end: the time from the signal to the
// process's exit, which must be a clean one.
Clock::duration stopAndWait(ChildProcess& service) {
    const auto start = Clock::now();
    service.signal(SIGTERM);
    const auto status = service.wait(std::chrono::seconds(30));
    const auto took = Clock::now() - start;
    EXPECT_TRUE(status) << "the service did not end after the stop";
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    std::cout << "stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms\n";
    return took;
}

class TintoSvcStop : public testing::Test {
  protected:
    void SetUp() override {
        system_.makeSimulatedLaptop();
        system_.writeRecordingStandIn("vexfw", 0);
        system_.writeRecordingStandIn("vexgpucmd", 0);
        ASSERT_EQ(vexa::registry::writeDword(kSettingsKey, "CurrentProfile", 0), 0u);
        service_ = system_.startRunningService();
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "service log:\n" << system_.serviceLog();
        }
    }

    ServiceSystem system_;
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(TintoSvcStop, IdleClientsAreDisconnectedAndDoNotHoldTheStop) {
    std::vector<std::unique_ptr<BwPipeClient>> idle;
    for (int i = 0; i < kClients; ++i) {
        idle.push_back(connectClient());
        ASSERT_TRUE(idle.back());
    }
    // Each is served before the stop.
    for (auto& client : idle) {
        std::vector<BwBytes> reply;
        ASSERT_EQ(client->Call(kGetDriverVersion, {}, reply), ERROR_SUCCESS);
    }
    stopAndWait(*service_);
    // Every connection has been closed by the service, not by its client.
    for (auto& client : idle) {
        BwBytes message;
        EXPECT_EQ(client->Receive(message), vexa::win32::ERROR_BROKEN_PIPE);
    }
    EXPECT_THAT(system_.serviceLog(), HasSubstr("ServiceWorkerThread | ServiceWorkerThread End"));
}

// Clients sending commands in a loop: the command in progress at the stop
// ends with its reply, no later one is answered, and whatever was answered
// is stored.
TEST_F(TintoSvcStop, ClientsInACommandLoopEndWithEveryAnsweredCommandStored) {
    std::atomic<bool> stopping{false};
    std::atomic<int> wrong{0}, cutOff{0}, served{0};
    std::atomic<std::uint32_t> lastStoredAnswer{0};
    std::vector<std::thread> clients;
    for (int id = 0; id < kClients; ++id) {
        clients.emplace_back([&, id] {
            auto client = connectClient();
            if (!client) {
                ++wrong;
                return;
            }
            // One client changes the current profile, the others read.
            const bool changes = id == 0;
            for (std::uint32_t n = 1;; ++n) {
                std::vector<BwBytes> reply;
                const std::vector<BwBytes> arguments{brenwick::LittleEndian32(n)};
                const DWORD called = changes ? client->Call(kSetColorProfile, arguments, reply)
                                             : client->Call(kGetDriverVersion, {}, reply);
                if (called != ERROR_SUCCESS) {
                    ++(stopping ? cutOff : wrong);
                    return;
                }
                if (changes) {
                    lastStoredAnswer = n;
                }
                served += n == 1 ? 1 : 0;
            }
        });
    }
    ASSERT_TRUE(waitFor([&] { return served == kClients; }));
    // Some profile changes answered before the stop.
    ASSERT_TRUE(waitFor([&] { return lastStoredAnswer >= 3; }));
    stopping = true;
    stopAndWait(*service_);
    for (auto& c : clients) {
        c.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(cutOff, kClients);
    DWORD stored = 0;
    ASSERT_EQ(vexa::registry::readDword(kSettingsKey, "CurrentProfile", stored), 0u);
    EXPECT_EQ(stored, lastStoredAnswer.load());
}

TEST(TintoSvcSilentBus, ABusThatNeverAnswersHoldsNeitherTheStartNorTheStop) {
    ServiceSystem system({.logind = false, .upower = false, .systemd = false});
    vexa::testsupport::SilentSystemBus silent(system.root() / "silent_bus");
    auto service = system.startRunningService();
    EXPECT_TRUE(system.waitForLog("The system bus cannot be reached"));
    // The pipe is served meanwhile.
    auto client = connectClient();
    ASSERT_TRUE(client);
    std::vector<BwBytes> reply;
    EXPECT_EQ(client->Call(kGetDriverVersion, {}, reply), ERROR_SUCCESS);
    // A stop while the service keeps trying the bus (the second try, 0.5 s
    // after the first, waits for the bus when the stop comes).
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stopAndWait(*service);
}

// The bus daemon is not up yet when the service starts (early boot): the
// service runs, keeps trying, and acts on the lid once the bus is there.
TEST(TintoSvcLateBus, ABusAbsentAtTheStartIsTakenUpWhenItAppears) {
    ServiceSystem system({.logind = true, .upower = true, .systemd = false});
    system.stopBus();
    auto service = system.startRunningService();
    ASSERT_TRUE(system.waitForLog("The system bus cannot be reached"));
    EXPECT_THAT(system.serviceLog(),
                testing::Not(HasSubstr("RegisterWindowPowerSettingNotification Failed")));

    system.restartBus();
    ASSERT_TRUE(system.waitForLog("The system bus connection is back", std::chrono::seconds(60)));
    for (const int closed : {1, 0}) {
        system.bus().setProperty("org.freedesktop.UPower", "/org/freedesktop/UPower",
                                 "org.freedesktop.UPower", "LidIsClosed", 'b', &closed);
    }
    EXPECT_TRUE(system.waitForLog("CServiceInstance::OnPowerEvent | Lid open event"));
    stopAndWait(*service);
}

}  // namespace
}  // namespace tintosvc_test
