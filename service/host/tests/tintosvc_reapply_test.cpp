// The running TintoSvc re-applying the colour settings on a simulated laptop
// when the lid opens or a user logs on, with recording stand-ins for vexfw and
// vexgpucmd beside the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "pipe_client.h"
#include "pipe_name.h"
#include "registry/registry.h"
#include "servicesystem/service_system.h"

namespace tintosvc_test {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr char kSettingsKey[] = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";

class TintoSvcReapply : public testing::Test {
  protected:
    void SetUp() override {
        system_.makeSimulatedLaptop();
        system_.writeRecordingStandIn("vexfw", 30);
        system_.writeRecordingStandIn("vexgpucmd", 0);
        service_ = system_.startRunningService();
    }

    // Every test ends with a clean stop, so service_ must hold a running process here. A test that
    // stops the service itself has to start another one.
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "service log:\n" << system_.serviceLog();
        }
        service_->signal(SIGTERM);
        const auto status = service_->wait(30s);
        if (!status) {
            std::cerr << "TintoSvc did not stop within 30 s; service log:\n"
                      << system_.serviceLog();
        }
        // Ends the teardown when the wait timed out, because the next line dereferences the
        // status.
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }

    std::vector<std::string> calls(const std::string& name) const {
        return system_.standInCalls(name);
    }

    void setLidClosed(bool closed) {
        // sd-bus takes a boolean ('b') from an int, so the address of the bool parameter would not
        // do.
        const int value = closed ? 1 : 0;
        system_.bus().setProperty("org.freedesktop.UPower", "/org/freedesktop/UPower",
                                  "org.freedesktop.UPower", "LidIsClosed", 'b', &value);
    }
    void logon(const char* id) {
        const std::string path = std::string("/org/freedesktop/login1/session/") + id;
        system_.bus().emitSignal("org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "SessionNew", "so",
                                 [&](sd_bus_message* m) {
                                     // Each argument is wrapped in a variant, a string and then an
                                     // object path, in the order the "so" signature gives.
                                     sd_bus_message_append(m, "v", "s", id);
                                     sd_bus_message_append(m, "v", "o", path.c_str());
                                 });
    }
    void writeIni(const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the caller triggers an event.
        std::ofstream(system_.programFolder() / "TintoSvcConfiguration.ini") << text;
    }
    // The pipe answers the version command.
    bool pipeAnswers() {
        std::unique_ptr<brenwick::BwPipeClient> client;
        std::vector<brenwick::BwBytes> items;
        return brenwick::BwPipeClient::Connect(brenwick::ServicePipePath(), client) == 0 &&
               client->Call(3, {}, items) == 0 && items.size() == 2;
    }

    ServiceSystem system_;
    // Declared after system_, so it is destroyed first, while the simulated system still exists.
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(TintoSvcReapply, LidOpenReappliesAtOnceAndLidCloseDoesNothing) {
    setLidClosed(true);
    // Waiting for the end of the handler makes the empty call list below meaningful: the close was
    // handled, not merely still on its way.
    ASSERT_TRUE(system_.waitForLog("OnPowerEvent | OnPowerEvent End"));
    EXPECT_THAT(calls("vexfw"), IsEmpty());
    setLidClosed(false);
    ASSERT_TRUE(system_.waitForLog("CServiceInstance::OnPowerEvent | Lid open event"));
    ASSERT_TRUE(waitFor([&] { return !calls("vexgpucmd").empty(); }));
    // Contains compares whole entries, so the trailing space is part of the match. There is no
    // wait here: the check relies on vexfw being recorded before vexgpucmd.
    EXPECT_THAT(calls("vexfw"), Contains("-CheckStatus "));
    EXPECT_THAT(system_.serviceLog(), HasSubstr("ColorController::ApplyColorProfile"));
    EXPECT_TRUE(pipeAnswers());
}

TEST_F(TintoSvcReapply, LogonReappliesAfterTheConfiguredDelay) {
    // The service is already running, so the test also requires the delay to be looked up at the
    // logon and not just at the start.
    writeIni("[DelayStart]\nSecond=0\n");
    logon("2");
    ASSERT_TRUE(waitFor([&] { return !calls("vexfw").empty(); }, 5s));
    fs::remove(system_.programFolder() / "TintoSvcConfiguration.ini");
    // Empties the record of the first logon; otherwise the wait below would succeed at once on the
    // old calls.
    std::ofstream(system_.programFolder() / "vexfw.calls", std::ios::trunc);
    // Taken before the signal is sent, so the measured time cannot come out shorter than the delay
    // itself. The 2900 ms bound leaves 100 ms of tolerance.
    const auto start = std::chrono::steady_clock::now();
    logon("2");
    ASSERT_TRUE(waitFor([&] { return !calls("vexfw").empty(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);  // the default 3 s
}

// A stop during the logon delay is not held up by it: the service stops and
// the re-application, which only repeats the stored settings, is left out.
TEST_F(TintoSvcReapply, AStopDuringTheLogonDelayComesFirst) {
    writeIni("[DelayStart]\nSecond=300\n");
    logon("2");
    // Makes sure the logon has reached the service before the signal; a stop that overtook it
    // would leave no delay to interrupt.
    ASSERT_TRUE(system_.waitForLog("OnSessionChange | WTS_SESSION_LOGON"));
    service_->signal(SIGTERM);
    const auto status = service_->wait(30s);  // the delay alone is 300 s
    ASSERT_TRUE(status) << system_.serviceLog();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_THAT(system_.serviceLog(), HasSubstr("the colour settings are not applied again"));
    EXPECT_THAT(calls("vexfw"), IsEmpty());
    EXPECT_THAT(calls("vexgpucmd"), IsEmpty());
    service_ = system_.startRunningService();  // for the fixture's own stop
}

TEST_F(TintoSvcReapply, AnUnparsableStoredValueFailsThePowerEventOnly) {
    // Drains the entries already queued, until none comes for 100 ms, so that the entry read below
    // belongs to the lid event.
    while (system_.nextEventLogEntry(std::chrono::milliseconds(100))) {
    }
    ASSERT_EQ(vexa::registry::writeDword(kSettingsKey, "CurrentProfile", 0x8001), 0u);
    // Stored as text that is no number, and before the lid event, whose re-application has to read
    // it.
    ASSERT_EQ(vexa::registry::writeString(kSettingsKey, "CurrentRed", "not a number"), 0u);
    setLidClosed(false);
    const auto entry = system_.nextEventLogEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, std::make_pair(27, std::string("Service failed PowerEvent.")));
    EXPECT_TRUE(service_->running());
    EXPECT_TRUE(pipeAnswers());
}

}  // namespace
}  // namespace tintosvc_test
