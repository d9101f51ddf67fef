// TintoSvc's command line, installation and removal, status reports, stop and
// shutdown, run as the real program against a private system bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "file_contents.h"
#include "localpipe/local_pipe.h"
#include "pipe_client.h"
#include "pipe_name.h"
#include "registry/registry.h"
#include "servicemanager/service_control.h"
#include "servicesystem/service_system.h"
#include "silent_bus.h"

namespace tintosvc_test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using vexa::win32::ERROR_SUCCESS;

// Runs the real program, first as a command that installs, removes or refuses, then as a service
// that starts and stops. The command-line tests compare the exact output and the unit file written
// below the test's own root. The run tests read status reports and event log entries one after
// another, so each read has to follow the order in which the service sends them. A report taken
// too early or left unread would shift the later checks.
constexpr char kUsage[] =
    "Parameters:\n -install  to install the service.\n -remove   to remove the service.\n";

// Puts systemd alone on the bus, the one peer that installing and removing need.
class TintoSvcCommandLine : public testing::Test {
  protected:
    // The right-hand path is relative on purpose: with a leading slash, the path operator would
    // drop the root and point at the machine's own systemd folder.
    fs::path unitFile() const { return system_.root() / "etc/systemd/system/TintoSvc.service"; }
    ServiceSystem system_{{.logind = false, .upower = false, .systemd = true}};
};

// A word without a hyphen or slash is not taken as an option, so it ends like a start without
// arguments. 0x427 is 1063, the Windows error for a program that was not started by the service
// manager.
TEST_F(TintoSvcCommandLine, WithoutTheServiceManagerPrintsUsageAndTheConnectFailure) {
    EXPECT_EQ(system_.runCommand({}),
              std::string(kUsage) + "Service failed to run w/err 0x00000427\n");
    EXPECT_EQ(system_.runCommand({"not-an-option"}),
              std::string(kUsage) + "Service failed to run w/err 0x00000427\n");
}

TEST_F(TintoSvcCommandLine, InstallWordInAnyCaseAfterHyphenOrSlash) {
    for (const char* option : {"/INSTALL", "-install", "-Install"}) {
        EXPECT_EQ(system_.runCommand({option}), "TintoSvc is installed.\n") << option;
        // The same text as the package's unit, for this program's path.
        EXPECT_EQ(
            vexa::testsupport::readFileText(unitFile()),
            vexa::servicemanager::unitFileText("Vexa Display Color Controller Service",
                                               (system_.programFolder() / "TintoSvc").string()))
            << option;
        fs::remove(unitFile());
    }
}

TEST_F(TintoSvcCommandLine, OtherOptionsExitWithoutOutputOrService) {
    // The whole word has to match, so "-installs" is refused. One leading sign is taken off, which
    // leaves "-install" of "--install" and nothing of "/".
    for (const char* option : {"-foo", "/", "-installs", "--install"}) {
        EXPECT_EQ(system_.runCommand({option}), "") << option;
    }
    EXPECT_FALSE(fs::exists(unitFile()));
}

TEST_F(TintoSvcCommandLine, InstallingTwiceKeepsTheFirstUnit) {
    ASSERT_EQ(system_.runCommand({"-install"}), "TintoSvc is installed.\n");
    const std::string first = vexa::testsupport::readFileText(unitFile());
    EXPECT_EQ(system_.runCommand({"-install"}), "CreateService failed w/err 0x00000431\n");
    EXPECT_EQ(vexa::testsupport::readFileText(unitFile()), first);
    // No temporary file is left beside the unit.
    EXPECT_EQ(std::distance(fs::directory_iterator(unitFile().parent_path()), {}), 1);
}

TEST_F(TintoSvcCommandLine, RemovingAStoppedServiceOnlyRemovesIt) {
    ASSERT_EQ(system_.runCommand({"-install"}), "TintoSvc is installed.\n");
    // No stopping lines come before the message, because the fake systemd has no active unit of
    // this name.
    EXPECT_EQ(system_.runCommand({"-remove"}), "TintoSvc is removed.\n");
    EXPECT_FALSE(fs::exists(unitFile()));
    // 0x424 is 1060, the error for a service that does not exist. The spelling also covers the
    // slash and capitals for removal.
    EXPECT_EQ(system_.runCommand({"/REMOVE"}), "OpenService failed w/err 0x00000424\n");
}

// The pattern has to match the whole output, so the order of stopping, stopped and removed is
// checked along with the words. It asks for the dot after the name and at least one more for the
// waiting.
TEST_F(TintoSvcCommandLine, RemovingAnActiveServiceStopsItFirst) {
    ASSERT_EQ(system_.runCommand({"-install"}), "TintoSvc is installed.\n");
    // Installing writes the unit file but starts nothing, so the fake systemd has to be told that
    // the unit is active.
    system_.bus().call("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                       "org.freedesktop.DBus.Mock", "AddMockUnit", "ss", "TintoSvc.service",
                       "active");
    // The fake systemd keeps the unit deactivating for 1.5 s: one dot.
    EXPECT_THAT(system_.runCommand({"-remove"}),
                MatchesRegex("Stopping TintoSvc\\.\\.+\nTintoSvc is stopped\\.\nTintoSvc is "
                             "removed\\.\n"));
    EXPECT_FALSE(fs::exists(unitFile()));
}

// systemd may carry out an enable and still not answer in time. The install
// then fails without leaving the unit file or its enable link behind; a link
// of the same name to a packaged unit is not the install's and stays.
TEST_F(TintoSvcCommandLine, AnEnableThatTimesOutLeavesNeitherUnitNorLink) {
    const fs::path wants = unitFile().parent_path() / "multi-user.target.wants";
    const fs::path link = wants / "TintoSvc.service";
    const fs::path packaged = system_.root() / "usr/lib/systemd/system/TintoSvc.service";
    fs::create_directories(wants);
    fs::create_directories(packaged.parent_path());
    std::ofstream(packaged) << "[Unit]\n";
    // Enables as systemd does, then answers after the caller's 2 s bound.
    const std::string code = "import os, time\nif not os.path.lexists('" + link.string() +
                             "'):\n    os.symlink('" + unitFile().string() + "', '" +
                             link.string() + "')\ntime.sleep(3)\nret = (True, [])";
    system_.bus().call("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                       "org.freedesktop.DBus.Mock", "AddMethod", "sssss",
                       "org.freedesktop.systemd1.Manager", "EnableUnitFiles", "asbb", "ba(sss)",
                       code.c_str());
    EXPECT_THAT(system_.runCommand({"-install"}), HasSubstr("w/err 0x000005b4"));
    EXPECT_FALSE(fs::exists(unitFile()));
    EXPECT_FALSE(fs::is_symlink(link));

    fs::create_symlink(packaged, link);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the mock's last call has ended
    EXPECT_THAT(system_.runCommand({"-install"}), HasSubstr("w/err 0x000005b4"));
    EXPECT_FALSE(fs::exists(unitFile()));
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), packaged);
}

TEST_F(TintoSvcCommandLine, ServiceManagerFailures) {
    // Not root (the account must reach the program in the root).
    fs::permissions(system_.root(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    // Run under another user id, both commands fail when opening the manager, before they look at
    // a unit. Error 5 is access denied.
    EXPECT_EQ(system_.runCommand({"-install"}, 65534), "OpenSCManager failed w/err 0x00000005\n");
    EXPECT_EQ(system_.runCommand({"-remove"}, 65534), "OpenSCManager failed w/err 0x00000005\n");
    // No system bus.
    const std::string address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS",
             ("unix:path=" + (system_.root() / "nobus").string()).c_str(), 1);
    // 0x6ba is 1722, the error for a server that cannot be reached. These checks are EXPECT and
    // not ASSERT, so a mismatch still gets to the line that puts the address back; later tests in
    // this process would otherwise look for the missing socket.
    EXPECT_EQ(system_.runCommand({"-install"}), "OpenSCManager failed w/err 0x000006ba\n");
    EXPECT_EQ(system_.runCommand({"-remove"}), "OpenSCManager failed w/err 0x000006ba\n");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    EXPECT_FALSE(fs::exists(unitFile()));
}

// The bus answers here but systemd is not on it, and the caller sees the same error as with no bus
// at all.
TEST(TintoSvcWithoutSystemd, SystemdAbsentFromTheBusIsAnUnreachableManager) {
    ServiceSystem system({.logind = false, .upower = false, .systemd = false});
    EXPECT_EQ(system.runCommand({"-install"}), "OpenSCManager failed w/err 0x000006ba\n");
    EXPECT_FALSE(fs::exists(system.root() / "etc/systemd/system/TintoSvc.service"));
}

// A peer that takes systemd's name on the bus and then never reads a message:
// a systemd that is stuck.
class UnansweringSystemd {
  public:
    UnansweringSystemd() {
        if (sd_bus_open_system(&bus_) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.systemd1", 0) < 0) {
            sd_bus_unref(bus_);
            throw std::runtime_error("cannot take systemd's name on the test bus");
        }
    }
    ~UnansweringSystemd() { sd_bus_close_unref(bus_); }
    UnansweringSystemd(const UnansweringSystemd&) = delete;
    UnansweringSystemd& operator=(const UnansweringSystemd&) = delete;

  private:
    sd_bus* bus_ = nullptr;
};

// Neither a bus daemon that never greets nor a systemd that never answers
// holds -install or -remove for longer than the bus's bound; both say so and
// change no unit file.
TEST(TintoSvcUnansweringManager, InstallAndRemoveFailWithinTheBoundAndSaySo) {
    constexpr char kTimedOut[] =
        "OpenSCManager failed w/err 0x000005b4\nThe system bus or systemd did not answer in "
        "time.\n";
    ServiceSystem system({.logind = false, .upower = false, .systemd = false});
    const fs::path unitFile = system.root() / "etc/systemd/system/TintoSvc.service";
    const auto bothFailWithinTheBound = [&] {
        for (const bool installed : {false, true}) {
            const std::string option = installed ? "-remove" : "-install";
            SCOPED_TRACE(option);
            if (installed) {
                fs::create_directories(unitFile.parent_path());
                std::ofstream(unitFile) << "[Unit]\n";
            }
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(system.runCommand({option}), kTimedOut);
            // sd-bus alone would wait 25 s for each call, and 90 s for the greeting.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
            EXPECT_EQ(fs::exists(unitFile), installed);
            if (installed) {
                EXPECT_EQ(vexa::testsupport::readFileText(unitFile), "[Unit]\n");
                fs::remove(unitFile);
            }
        }
    };
    {
        SCOPED_TRACE("a bus daemon that never greets");
        const vexa::testsupport::SilentSystemBus silent(system.root() / "silent_bus");
        bothFailWithinTheBound();
    }
    {
        SCOPED_TRACE("a systemd that never answers");
        const UnansweringSystemd stuck;
        bothFailWithinTheBound();
    }
}

// There is no TearDown that stops the service, so each test has to end its own and wait for it.
class TintoSvcRun : public testing::Test {
  protected:
    ServiceSystem system_;
};

TEST_F(TintoSvcRun, StatusReportsOfAStartAndAStopThatEndsThePipeAndItsClients) {
    auto service = system_.startService({}, true);
    EXPECT_EQ(system_.nextStatus(),
              "STATUS=SERVICE_START_PENDING checkpoint=1 wait_hint=0 exit_code=0");
    EXPECT_EQ(system_.nextStatus(),
              "STATUS=SERVICE_RUNNING checkpoint=0 wait_hint=0 exit_code=0\nREADY=1");
    EXPECT_EQ(system_.nextEventLogEntry(),
              std::make_pair(30, std::string("Zelto Service in OnStart")));

    // Once running is reported a client is served at once.
    std::unique_ptr<vexa::localpipe::PipeConnection> client;
    ASSERT_EQ(vexa::localpipe::connectToPipe(brenwick::ServicePipePath(), client), ERROR_SUCCESS);
    // Accepted once its own thread serves it (dispatcher, accept loop,
    // colord watch, client).
    const fs::path tasks = "/proc/" + std::to_string(service->pid()) + "/task";
    ASSERT_TRUE(waitFor([&] { return std::distance(fs::directory_iterator(tasks), {}) == 4; }));

    service->signal(SIGTERM);
    EXPECT_EQ(system_.nextStatus(),
              "STATUS=SERVICE_STOP_PENDING checkpoint=2 wait_hint=0 exit_code=0\nSTOPPING=1");
    EXPECT_EQ(system_.nextStatus(), "STATUS=SERVICE_STOPPED checkpoint=0 wait_hint=0 exit_code=0");
    // The accept loop has ended before the stop was reported.
    std::unique_ptr<vexa::localpipe::PipeConnection> late;
    EXPECT_NE(vexa::localpipe::connectToPipe(brenwick::ServicePipePath(), late), ERROR_SUCCESS);
    EXPECT_THAT(system_.serviceLog(), HasSubstr("ServiceWorkerThread | ServiceWorkerThread Enter"));
    EXPECT_EQ(system_.nextEventLogEntry(),
              std::make_pair(30, std::string("Zelto Service in OnStop")));

    // The connected client's connection has been closed; the process ends
    // without waiting for it to leave.
    ASSERT_EQ(client->setReceiveTimeout(std::chrono::seconds(10)), ERROR_SUCCESS);
    char byte;
    std::size_t read = 1;
    EXPECT_EQ(client->read(&byte, 1, read), ERROR_SUCCESS);
    EXPECT_EQ(read, 0u);  // the end of the connection
    const auto status = service->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// Under systemd the journal gets the standard output, the standard error and
// the event log: one line at the start and one at the stop, however the
// colour engine talks meanwhile; the rest only with the Debug switch.
TEST(TintoSvcJournal, OneStartAndOneStopLineUnlessDebugIsOn) {
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        ServiceSystem system;
        system.makeSimulatedLaptop();
        system.writeRecordingStandIn("vexfw", 0);
        system.writeRecordingStandIn("vexgpucmd", 0);
        const std::uint32_t value = debug ? 1 : 0;
        vexa::registry::setValue("SOFTWARE\\OEM\\Vexa Display Color Controller Service\\Log",
                                 "Debug", vexa::registry::REG_DWORD, &value, sizeof value);
        auto service = system.startRunningService();
        // A command through the colour engine, whatever it prints.
        std::unique_ptr<brenwick::BwPipeClient> client;
        ASSERT_EQ(brenwick::BwPipeClient::Connect(brenwick::ServicePipePath(), client),
                  ERROR_SUCCESS);
        std::vector<brenwick::BwBytes> reply;
        ASSERT_EQ(
            client->Call(0, std::vector<brenwick::BwBytes>{brenwick::LittleEndian32(1)}, reply),
            ERROR_SUCCESS);
        service->signal(SIGTERM);
        ASSERT_TRUE(service->wait());

        std::vector<std::pair<int, std::string>> entries;
        while (const auto entry = system.nextEventLogEntry(std::chrono::milliseconds(200))) {
            entries.push_back(*entry);
        }
        EXPECT_THAT(entries, ElementsAre(std::pair{30, std::string("Zelto Service in OnStart")},
                                         std::pair{30, std::string("Zelto Service in OnStop")}));
        const std::string errors =
            vexa::testsupport::readFileText((system.root() / "tintosvc.out.stderr").string());
        EXPECT_EQ(errors, "");
        if (debug) {
            EXPECT_THAT(system.serviceOutput(), testing::StartsWith(kUsage));
        } else {
            EXPECT_EQ(system.serviceOutput(), "");
        }
    }
}

TEST_F(TintoSvcRun, ShutdownReportsStoppedWithoutTheStopWork) {
    auto service = system_.startRunningService();
    // Takes the start entry out of the way, so that the check for no further entry is about the
    // stop alone.
    ASSERT_EQ(system_.nextEventLogEntry(),
              std::make_pair(30, std::string("Zelto Service in OnStart")));
    system_.bus().emitSignal("org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "PrepareForShutdown", "b",
                             [](sd_bus_message* m) {
                                 int start = 1;
                                 sd_bus_message_append(m, "v", "b", start);
                             });
    // The stopped state is the very next report: unlike a stop by SIGTERM, there is no pending
    // state before it.
    EXPECT_EQ(system_.nextStatus(), "STATUS=SERVICE_STOPPED checkpoint=0 wait_hint=0 exit_code=0");
    const auto status = service->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // Checked after the process has ended, when no OnStop entry can still be on its way.
    EXPECT_FALSE(system_.nextEventLogEntry(std::chrono::milliseconds(200)));
    // The worker's closing line is missing because a shutdown does not wait for the pipe loop to
    // finish.
    EXPECT_THAT(system_.serviceLog(), Not(HasSubstr("ServiceWorkerThread End")));
}

TEST_F(TintoSvcRun, ShutdownPreparationEndedIsNoControl) {
    auto service = system_.startRunningService();
    system_.bus().emitSignal("org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "PrepareForShutdown", "b",
                             [](sd_bus_message* m) { sd_bus_message_append(m, "v", "b", 0); });
    // A stop afterwards still finds the service running.
    service->signal(SIGTERM);
    // A shutdown would have reported stopped at once, so the pending state here shows that the
    // signal changed nothing.
    EXPECT_THAT(system_.nextStatus(), HasSubstr("SERVICE_STOP_PENDING"));
    EXPECT_THAT(system_.nextStatus(), HasSubstr("SERVICE_STOPPED"));
    EXPECT_TRUE(service->wait());
}

TEST_F(TintoSvcRun, AStopDuringTheStartIsCarriedOutAfterIt) {
    auto service = system_.startService({}, true);
    std::vector<std::string> states;
    // An empty report ends the loop too, so a service that falls silent fails the comparison below
    // instead of hanging the test.
    for (std::string status = system_.nextStatus(); !status.empty();
         status = system_.nextStatus()) {
        // Keeps the part before the first space: "STATUS=SERVICE_RUNNING checkpoint=0" becomes
        // "STATUS=SERVICE_RUNNING".
        states.push_back(status.substr(0, status.find(' ')));
        // True once, after the first report, so a single stop is sent while the start is still
        // pending.
        if (states.size() == 1) {
            service->signal(SIGTERM);  // the dispatcher is up: the stop is held back
        }
        if (states.back() == "STATUS=SERVICE_STOPPED") {
            break;
        }
    }
    // The running state stands between the two pending ones: the start is completed before the
    // stop begins.
    EXPECT_THAT(states, ElementsAre("STATUS=SERVICE_START_PENDING", "STATUS=SERVICE_RUNNING",
                                    "STATUS=SERVICE_STOP_PENDING", "STATUS=SERVICE_STOPPED"));
    const auto status = service->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace tintosvc_test
