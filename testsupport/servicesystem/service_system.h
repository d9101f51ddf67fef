// A whole system for TintoSvc's integration tests, inside a temporary root: a
// private system bus (dbus-daemon) with python3-dbusmock's logind and UPower
// and a fake systemd, a NOTIFY_SOCKET and an R/dev/log socket read by the
// test, and the real TintoSvc program started as a child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datagram_receiver.h"
#include "fixtures/simulated_laptop.h"
#include "private_bus.h"
#include "temporary_folder.h"

namespace tintosvc_test {

using namespace std::chrono_literals;

// Waits for `done` in small steps; true when it came within `timeout`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);

// A child process with its own environment additions; its standard output
// goes to a file.
class ChildProcess {
  public:
    // `runAs` non-zero: the child drops to that user id before exec.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::filesystem::path& output,
                 uid_t runAs = 0);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number);
    // The exit status, or none when the child still runs after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = 20s);
    bool running();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The temporary system with the bus and its peers. Starting the service is
// left to the test, so the peers can be set up first.
class ServiceSystem {
  public:
    struct Peers {
        bool logind = true;
        bool upower = true;
        bool systemd = true;
    };
    explicit ServiceSystem(Peers peers);
    ServiceSystem() : ServiceSystem(Peers{}) {}
    ~ServiceSystem();

    const std::filesystem::path& root() const { return root_.path(); }
    vexa::testsupport::PrivateSystemBus& bus() { return bus_; }
    vexa::testsupport::DatagramReceiver& notifications() { return *notify_; }
    vexa::testsupport::DatagramReceiver& eventLog() { return *eventLog_; }

    // Runs TintoSvc with `arguments`; `underSystemd` sets NOTIFY_SOCKET.
    std::unique_ptr<ChildProcess> startService(const std::vector<std::string>& arguments,
                                               bool underSystemd, uid_t runAs = 0);
    // The whole standard output of the last started service process.
    std::string serviceOutput() const;
    // Runs TintoSvc with `arguments` to its end; its output.
    std::string runCommand(const std::vector<std::string>& arguments, uid_t runAs = 0);

    // Where the installed TintoSvc lives: R/opt/vexa/bin, with its libraries
    // reached through R/opt/vexa/lib.
    std::filesystem::path programFolder() const { return laptop_.programFolder(); }

    // The service log's text so far (the log switch is on), and its file.
    std::string serviceLog() const;
    std::filesystem::path serviceLogFile() const;
    // The log's lines from byte `offset` on, as "function | message".
    std::vector<std::string> logLinesSince(std::size_t offset) const;
    // Waits until `count` lines have been written since `offset`.
    std::vector<std::string> waitForLogLines(std::size_t offset, std::size_t count) const;
    // Waits until the service log contains `text`.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = 30s) const;

    // The next status notification, or "" when none comes within `timeout`.
    std::string nextStatus(std::chrono::milliseconds timeout = 30s);
    // The next event-log entry's text after "]: ", and its priority.
    std::optional<std::pair<int, std::string>> nextEventLogEntry(
        std::chrono::milliseconds timeout = 30s);

    // Ends the system bus while the service runs; its peers end with it.
    void stopBus() { bus_.stop(); }
    // Starts the bus again at the same address, with the peers it had.
    void restartBus() { bus_.restart(); }

    // Starts the service under systemd and waits for READY=1.
    std::unique_ptr<ChildProcess> startRunningService();

    // Makes the root a laptop the service re-applies colours on: its panel
    // (eDP, dated like the calibration record beside the program), model and
    // machine id, the simulated Intel driver, and seat0's active X11 session
    // "2" of user nobody, who may reach the programs beside the service.
    void makeSimulatedLaptop();
    // A shell script beside the service standing in for the program `name`:
    // it appends its arguments to <name>.calls beside it, then exits with
    // `exitCode`.
    void writeRecordingStandIn(const std::string& name, int exitCode);
    // The argument lines the stand-in `name` has recorded.
    std::vector<std::string> standInCalls(const std::string& name) const;

  private:
    vexa::testsupport::TemporarySystemRoot root_;
    vexa::testsupport::PrivateSystemBus bus_;
    vexa::fixtures::SimulatedLaptop laptop_;
    std::unique_ptr<vexa::testsupport::DatagramReceiver> notify_;
    std::unique_ptr<vexa::testsupport::DatagramReceiver> eventLog_;
    std::filesystem::path output_;
};

// Build outputs: $VEXA_BUILD_DIR/bin/<name>.
std::filesystem::path buildProgram(const std::string& name);

}  // namespace tintosvc_test
