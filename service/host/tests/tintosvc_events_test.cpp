// logind's and UPower's signals on the bus as the power events and session
// changes of the running TintoSvc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "localpipe/local_pipe.h"
#include "pipe_name.h"
#include "servicesystem/service_system.h"

namespace tintosvc_test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::StartsWith;

// Puts logind and UPower signals on the test's bus and compares the lines the running service logs
// in answer. The fixture starts one service per test and marks the end of its log; a test then
// sends a signal and takes the next handler lines through lines(), whose cursor moves on with each
// call. Steps therefore have to read their lines in the order the signals were sent, and lines
// left unread shift what the next step sees. The TintoSvcBus tests set up their own system, to
// choose the bus peers or to take the bus away.
constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kUPower[] = "org.freedesktop.UPower";
constexpr char kUPowerPath[] = "/org/freedesktop/UPower";

class TintoSvcEvents : public testing::Test {
  protected:
    // The mark is set after the OnStart line has been logged, so that what the service wrote while
    // starting is not searched for handler lines.
    void SetUp() override {
        service_ = system_.startRunningService();
        ASSERT_TRUE(system_.waitForLog("OnStart | Zelto Service in OnStart"));
        mark();
    }
    // Ends the service with SIGTERM, so every test of this fixture also checks that the service
    // still stops with exit code 0 after its events. The status is tested before it is
    // dereferenced, since wait() can come back without one.
    void TearDown() override {
        service_->signal(SIGTERM);
        const auto status = service_->wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }

    // consumed_ counts handler lines from this offset, so the mark has to be set before the first
    // lines() call. A later mark would also need consumed_ back at 0.
    void mark() { offset_ = system_.serviceLog().size(); }

    // The event handlers' lines since the mark (the re-apply sequence writes
    // lines of its own in between).
    std::vector<std::string> handlerLines() const {
        std::vector<std::string> result;
        for (const auto& line : system_.logLinesSince(offset_)) {
            // The prefixes include the separator, so a line counts by the function that logged it
            // and not by a mention in its text. The third prefix lets the lid-open line through,
            // which a different function name introduces.
            if (line.starts_with("OnPowerEvent | ") || line.starts_with("OnSessionChange | ") ||
                line.starts_with("CServiceInstance::OnPowerEvent | ")) {
                result.push_back(line);
            }
        }
        return result;
    }
    // The next `count` handler lines.
    std::vector<std::string> lines(std::size_t count) {
        // Reads the log again on each poll until enough lines are there; the result of the last
        // poll is the one used below.
        std::vector<std::string> all;
        waitFor([&] {
            all = handlerLines();
            return all.size() >= consumed_ + count;
        });
        // Both ends are clamped to the lines found, so a wait that ran out gives a shorter vector
        // instead of reading past the end. With consumed_ 4, count 8 and 9 lines in the log,
        // elements 4 to 8 come back, 5 lines, and an ElementsAre of 8 fails and shows them.
        std::vector<std::string> result(all.begin() + std::min(consumed_, all.size()),
                                        all.begin() + std::min(consumed_ + count, all.size()));
        // Moves on by the number asked for, even when fewer lines came.
        consumed_ += count;
        return result;
    }

    // The argument is wrapped in a variant, while the signature "b" names the type the signal
    // itself carries. sd-bus takes a boolean as an int, hence 1 or 0 rather than a bool.
    void prepareForSleep(bool start) {
        system_.bus().emitSignal(
            kLogind, kLogindPath, kManager, "PrepareForSleep", "b",
            [start](sd_bus_message* m) { sd_bus_message_append(m, "v", "b", start ? 1 : 0); });
    }
    // Appends the id and then the object path, in the order of the signature "so". It emits the
    // signal and nothing else: it neither adds a session to the fake logind nor removes one.
    void sessionSignal(const char* member, const std::string& id) {
        const std::string path = std::string(kLogindPath) + "/session/" + id;
        system_.bus().emitSignal(kLogind, kLogindPath, kManager, member, "so",
                                 [&](sd_bus_message* m) {
                                     sd_bus_message_append(m, "v", "s", id.c_str());
                                     sd_bus_message_append(m, "v", "o", path.c_str());
                                 });
    }
    // A session on seat0 (it becomes seat0's active session).
    void addSession(const std::string& id, const char* sessionClass) {
        // The values follow the signature "ssusb": id, seat, user id, user name and the active
        // flag. The unsigned suffix and the int 1 match what sd-bus reads for "u" and "b".
        system_.bus().call(kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "AddSession", "ssusb",
                           id.c_str(), "seat0", 1000u, "alice", 1);
        const std::string path = std::string(kLogindPath) + "/session/" + id;
        // The class has to be in place before a test emits SessionNew, because it decides between
        // a logon and a plain session creation.
        system_.bus().setProperty(kLogind, path.c_str(), "org.freedesktop.login1.Session", "Class",
                                  's', sessionClass);
    }
    void setLidClosed(bool closed) {
        // sd-bus reads a boolean through a pointer to int, so the value is widened first and
        // passed by address.
        const int value = closed ? 1 : 0;
        system_.bus().setProperty(kUPower, kUPowerPath, kUPower, "LidIsClosed", 'b', &value);
    }

    // Declared before service_, so that it is destroyed after it: the child process object goes
    // first, then the system it runs in.
    ServiceSystem system_;
    std::unique_ptr<ChildProcess> service_;
    // Length of the service log at the mark; handler lines are looked for from here on.
    std::size_t offset_ = 0;
    // Handler lines since the mark that lines() has already handed out.
    std::size_t consumed_ = 0;
};

// The event types are logged in hexadecimal: 12 is PBT_APMRESUMEAUTOMATIC, decimal 18.
TEST_F(TintoSvcEvents, SuspendAndResume) {
    prepareForSleep(true);
    EXPECT_THAT(
        lines(4),
        ElementsAre("OnPowerEvent | OnPowerEvent Enter", "OnPowerEvent | event_type 4 event_data 0",
                    "OnPowerEvent | PBT_APMSUSPEND", "OnPowerEvent | OnPowerEvent End"));
    // One signal for the end of the sleep gives two events, the automatic resume and then the
    // resume with a user, so 8 lines are due. Their order is part of the check.
    prepareForSleep(false);
    EXPECT_THAT(
        lines(8),
        ElementsAre("OnPowerEvent | OnPowerEvent Enter",
                    "OnPowerEvent | event_type 12 event_data 0",
                    "OnPowerEvent | PBT_APMRESUMEAUTOMATIC", "OnPowerEvent | OnPowerEvent End",
                    "OnPowerEvent | OnPowerEvent Enter", "OnPowerEvent | event_type 7 event_data 0",
                    "OnPowerEvent | PBT_APMRESUMESUSPEND", "OnPowerEvent | OnPowerEvent End"));
}

// Closing and opening arrive as the same event type, 8013. The event data varies, so that line is
// compared by its beginning alone.
TEST_F(TintoSvcEvents, LidSwitch) {
    setLidClosed(true);
    EXPECT_THAT(lines(4), ElementsAre("OnPowerEvent | OnPowerEvent Enter",
                                      StartsWith("OnPowerEvent | event_type 8013 event_data "),
                                      "OnPowerEvent | PBT_POWERSETTINGCHANGE",
                                      "OnPowerEvent | OnPowerEvent End"));
    // On opening, the fourth line is the lid-open line where closing had the End line. That is
    // what tells the two directions apart here.
    setLidClosed(false);
    EXPECT_THAT(lines(4), ElementsAre("OnPowerEvent | OnPowerEvent Enter",
                                      StartsWith("OnPowerEvent | event_type 8013 event_data "),
                                      "OnPowerEvent | PBT_POWERSETTINGCHANGE",
                                      "CServiceInstance::OnPowerEvent | Lid open event"));
}

// Follows one session from the console connect to the logoff. The event data is the number in the
// session id: "c2" is logged as 2 and "7" as 7.
TEST_F(TintoSvcEvents, UserSessionLogonLockAndLogoff) {
    addSession("c2", "user");  // seat0's active session becomes c2
    EXPECT_THAT(lines(3), ElementsAre("OnSessionChange | OnSessionChange Enter",
                                      "OnSessionChange | event_type 1 event_data 2",
                                      "OnSessionChange | WTS_CONSOLE_CONNECT"));
    sessionSignal("SessionNew", "c2");
    EXPECT_THAT(lines(3), ElementsAre("OnSessionChange | OnSessionChange Enter",
                                      "OnSessionChange | event_type 5 event_data 2",
                                      "OnSessionChange | WTS_SESSION_LOGON"));
    // Calls the session object's own method, unlike the steps that emit a signal of the manager.
    system_.bus().call(kLogind, "/org/freedesktop/login1/session/c2",
                       "org.freedesktop.login1.Session", "Lock", "");
    EXPECT_THAT(lines(3)[2], "OnSessionChange | WTS_SESSION_LOCK");
    system_.bus().call(kLogind, "/org/freedesktop/login1/session/c2",
                       "org.freedesktop.login1.Session", "Unlock", "");
    EXPECT_THAT(lines(3), ElementsAre("OnSessionChange | OnSessionChange Enter",
                                      "OnSessionChange | event_type 8 event_data 2",
                                      "OnSessionChange | WTS_SESSION_UNLOCK"));
    addSession("7", "user");  // the console moves to session 7
    // A single change of the active session gives two events of three lines: the disconnect names
    // the old session 2, then the connect names the new session 7.
    EXPECT_THAT(lines(6), ElementsAre("OnSessionChange | OnSessionChange Enter",
                                      "OnSessionChange | event_type 2 event_data 2",
                                      "OnSessionChange | WTS_CONSOLE_DISCONNECT",
                                      "OnSessionChange | OnSessionChange Enter",
                                      "OnSessionChange | event_type 1 event_data 7",
                                      "OnSessionChange | WTS_CONSOLE_CONNECT"));
    // The console has already moved to session 7, yet the logoff is still reported for session 2.
    sessionSignal("SessionRemoved", "c2");
    EXPECT_THAT(lines(3), ElementsAre("OnSessionChange | OnSessionChange Enter",
                                      "OnSessionChange | event_type 6 event_data 2",
                                      "OnSessionChange | WTS_SESSION_LOGOFF"));
}

// A greeter's session gives create and terminate where a user's gives logon and logoff.
TEST_F(TintoSvcEvents, OtherSessionClassesAndVanishedSessions) {
    addSession("c9", "greeter");
    // Reading these lines moves the cursor past them; otherwise the next check would meet the
    // connect event instead of SessionNew.
    lines(3);  // console connect
    sessionSignal("SessionNew", "c9");
    EXPECT_THAT(lines(3)[2], "OnSessionChange | WTS_SESSION_CREATE");
    sessionSignal("SessionRemoved", "c9");
    EXPECT_THAT(lines(3)[2], "OnSessionChange | WTS_SESSION_TERMINATE");
    // A session that is gone before its class can be read is no user's.
    sessionSignal("SessionNew", "x");
    // The id "x" has no number in it, so the event data is 0. The type a is hexadecimal for 10,
    // WTS_SESSION_CREATE.
    EXPECT_THAT(lines(3), ElementsAre("OnSessionChange | OnSessionChange Enter",
                                      "OnSessionChange | event_type a event_data 0",
                                      "OnSessionChange | WTS_SESSION_CREATE"));
}

// Sends a string for a boolean, a number for the id and path, and a shutdown signal with no
// argument at all.
TEST_F(TintoSvcEvents, SignalsWithUnexpectedArgumentsAreIgnored) {
    system_.bus().emitSignal(kLogind, kLogindPath, kManager, "PrepareForSleep", "s",
                             [](sd_bus_message* m) { sd_bus_message_append(m, "v", "s", "x"); });
    system_.bus().emitSignal(kLogind, kLogindPath, kManager, "SessionNew", "u",
                             [](sd_bus_message* m) { sd_bus_message_append(m, "v", "u", 5u); });
    system_.bus().emitSignal(kLogind, kLogindPath, kManager, "PrepareForShutdown", "",
                             [](sd_bus_message*) {});
    // Then a well-formed one: the first lines after the mark are its own.
    prepareForSleep(true);
    // Had one of the malformed signals reached a handler, its lines would come first and the third
    // line would be a different one.
    EXPECT_THAT(lines(3)[2], "OnPowerEvent | PBT_APMSUSPEND");
}

TEST(TintoSvcBus, WithoutUPowerTheLidRegistrationFailsAndTheServiceRuns) {
    // logind is present and UPower is not, so the lid registration is the step that finds no peer.
    ServiceSystem system({.logind = true, .upower = false, .systemd = false});
    auto service = system.startRunningService();
    EXPECT_TRUE(
        system.waitForLog("CServiceInstance::RegisterWindowPowerSettingNotification | "
                          "RegisterWindowPowerSettingNotification Failed: 1060"));
    // The failed registration is logged as a warning, and the pipe check below shows that the
    // start went on.
    EXPECT_THAT(system.serviceLog(), HasSubstr("[WARNING]   "));
    std::unique_ptr<vexa::localpipe::PipeConnection> client;
    EXPECT_EQ(vexa::localpipe::connectToPipe(brenwick::ServicePipePath(), client),
              vexa::win32::ERROR_SUCCESS);
    // The service waits for connected clients before its process ends, so the client has to go
    // before the wait.
    client.reset();
    service->signal(SIGTERM);
    EXPECT_TRUE(service->wait());
}

// The bus daemon restarted under the service: while it is away the pipe is
// still served; once it is back the service subscribes again and acts on the
// lid switch it registered at the start.
TEST_F(TintoSvcEvents, ALostBusIsReopenedWhenItIsBack) {
    system_.stopBus();
    ASSERT_TRUE(system_.waitForLog("The system bus connection ended"));
    std::unique_ptr<vexa::localpipe::PipeConnection> client;
    // Connects while the bus is still down, which shows that the pipe does not depend on it.
    EXPECT_EQ(vexa::localpipe::connectToPipe(brenwick::ServicePipePath(), client),
              vexa::win32::ERROR_SUCCESS);
    // A client left connected would hold up the stop in TearDown.
    client.reset();

    system_.restartBus();
    // Coming back takes as long as the service's next attempt to open the bus, hence the explicit
    // limit of 60 s.
    ASSERT_TRUE(system_.waitForLog("The system bus connection is back", 60s));
    setLidClosed(true);
    // Closed first and then opened, so that opening is a change of the property. Each step gives
    // four handler lines up to the lid-open line, 8 together.
    setLidClosed(false);
    EXPECT_THAT(lines(8), Contains("CServiceInstance::OnPowerEvent | Lid open event"));
    prepareForSleep(true);  // logind's signals too
    // Searches the log instead of taking the next lines, so whatever the lid-open event still logs
    // does not matter.
    EXPECT_TRUE(system_.waitForLog("OnPowerEvent | PBT_APMSUSPEND"));
}

TEST(TintoSvcBus, ALostBusIsLoggedAndThePipeAndTheStopStillWork) {
    auto system = std::make_unique<ServiceSystem>(
        ServiceSystem::Peers{.logind = true, .upower = true, .systemd = false});
    auto service = system->startRunningService();
    system->stopBus();
    EXPECT_TRUE(system->waitForLog("The system bus connection ended"));
    std::unique_ptr<vexa::localpipe::PipeConnection> client;
    EXPECT_EQ(vexa::localpipe::connectToPipe(brenwick::ServicePipePath(), client),
              vexa::win32::ERROR_SUCCESS);
    client.reset();
    // While it tries to re-open the bus, the stop control is still served.
    service->signal(SIGTERM);
    // The reports of the start have been read by now, so the next two belong to the stop.
    EXPECT_THAT(system->nextStatus(), HasSubstr("SERVICE_STOP_PENDING"));
    EXPECT_THAT(system->nextStatus(), HasSubstr("SERVICE_STOPPED"));
    const auto status = service->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace tintosvc_test
