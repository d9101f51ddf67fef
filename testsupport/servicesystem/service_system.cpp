/*
 * Runs TintoSvc as a real child process inside a temporary system root and lets a test watch it
 * from outside. The constructor starts the chosen bus peers and binds the notification and log
 * sockets before any service exists, so the first datagrams a child sends are queued until the
 * test reads them. Every start goes through one fork-and-exec class whose standard output lands in
 * a shared file, while the service log is read again from disk on each query. Waiting is done by
 * polling a condition until a deadline, except on the sockets, which have their own timeouts.
 */
#include "service_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "program_run.h"
#include "registry/registry.h"
#include "service_log.h"

using tinto::serviceLogPath;

namespace tintosvc_test {
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kPanelWeek = 0x12;
constexpr std::uint8_t kPanelYear = 0x1e;

// $VEXA_BUILD_DIR, or "build" for a benchmark started by hand.
fs::path buildTree() {
    const char* build = std::getenv("VEXA_BUILD_DIR");
    return build != nullptr ? build : "build";
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep. It may therefore have side effects, as in waitForLogLines.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

fs::path buildProgram(const std::string& name) {
    return buildTree() / "bin" / name;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, const fs::path& output,
                           uid_t runAs) {
    // These copies own the text that argp and envp point into, so they must live until execve.
    // Everything that allocates is built before the fork, leaving the child with plain system
    // calls only.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = vexa::testsupport::environmentWith(env);
    auto argp = vexa::testsupport::nullTerminated(arguments);
    auto envp = vexa::testsupport::nullTerminated(environment);
    const std::string errors = output.string() + ".stderr";
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard error is appended to while standard output is truncated, so errors from several
        // starts collect in one file but the output is that of the latest start.
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        // A signal mask survives both fork and exec, so signals blocked in the test would stay
        // blocked in the program without this reset.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The group goes first, because after setuid the process would no longer have the right to
        // change it. The same number serves as user and group id.
        if (runAs != 0 && (::setgid(runAs) != 0 || ::setuid(runAs) != 0)) {
            ::_exit(126);
        }
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        // Collects the killed child so that it does not stay behind as a zombie.
        wait(10s);
    }
}

void ChildProcess::signal(int number) {
    ::kill(pid_, number);
}

bool ChildProcess::running() {
    // A child can be reaped only once, so the first successful waitpid is remembered and later
    // calls answer from status_.
    if (status_) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

// The result is the raw waitpid status, to be read with WIFEXITED and WEXITSTATUS. On a timeout
// the child is left running.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    waitFor([this] { return !running(); }, timeout);
    return status_;
}

ServiceSystem::ServiceSystem(Peers peers)
    : laptop_(root_.path() / "opt/vexa/bin", root_.path(), buildTree()),
      output_(root_.path() / "tintosvc.out") {
    ::unsetenv("PROGRAMDATA");
    ::unsetenv("NOTIFY_SOCKET");
    constexpr char kLogKey[] = "SOFTWARE\\OEM\\Vexa Display Color Controller Service\\Log";
    const std::uint32_t on = 1;
    vexa::registry::createKey(kLogKey);
    vexa::registry::setValue(kLogKey, "TintoSvc", vexa::registry::REG_DWORD, &on, sizeof on);

    if (peers.logind) {
        bus_.startTemplate("logind", "org.freedesktop.login1");
    }
    if (peers.upower) {
        bus_.startTemplate("upower", "org.freedesktop.UPower");
    }
    if (peers.systemd) {
        bus_.startTemplate(FAKE_SYSTEMD_TEMPLATE, "org.freedesktop.systemd1");
    }
    // The service's own folder: configuration file and child programs beside
    // it belong to the test.
    laptop_.installPrograms({"TintoSvc"});
    notify_ = std::make_unique<vexa::testsupport::DatagramReceiver>(
        (root_.path() / "run/systemd/notify").string());
    eventLog_ =
        std::make_unique<vexa::testsupport::DatagramReceiver>((root_.path() / "dev/log").string());
}

ServiceSystem::~ServiceSystem() = default;

std::unique_ptr<ChildProcess> ServiceSystem::startService(const std::vector<std::string>& arguments,
                                                          bool underSystemd, uid_t runAs) {
    std::vector<std::string> argv{(programFolder() / "TintoSvc").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> env;
    if (underSystemd) {
        // Children inherit the test's environment, from which the constructor removed this
        // variable, so it is present only when asked for here.
        env["NOTIFY_SOCKET"] = notify_->path();
    }
    return std::make_unique<ChildProcess>(argv, env, output_, runAs);
}

std::string ServiceSystem::serviceOutput() const {
    return vexa::testsupport::readFileText(output_.string());
}

std::string ServiceSystem::runCommand(const std::vector<std::string>& arguments, uid_t runAs) {
    auto process = startService(arguments, false, runAs);
    const auto status = process->wait(30s);
    // After a timeout the throw also destroys the ChildProcess, which kills the program.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        throw std::runtime_error("TintoSvc did not exit with 0");
    }
    return serviceOutput();
}

std::string ServiceSystem::serviceLog() const {
    return vexa::testsupport::readFileText(serviceLogPath());
}

fs::path ServiceSystem::serviceLogFile() const {
    return serviceLogPath();
}

bool ServiceSystem::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return waitFor([&] { return serviceLog().find(text) != std::string::npos; }, timeout);
}

std::vector<std::string> ServiceSystem::logLinesSince(std::size_t offset) const {
    const std::string text = serviceLog();
    std::vector<std::string> lines;
    std::size_t start = std::min(offset, text.size());
    // Only lines already ended by CR LF count: "a\r\nb" gives just "a", so a half-written line is
    // never returned. An offset past the end gives no lines.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = text.substr(start, end - start);
        // level and timestamp | tag | function | message
        const auto tag = line.find(" | TintoSvc | ");
        // The separator with the tag is 14 characters long, so what remains is "function |
        // message".
        lines.push_back(tag == std::string::npos ? line : line.substr(tag + 14));
    }
    return lines;
}

std::vector<std::string> ServiceSystem::waitForLogLines(std::size_t offset,
                                                        std::size_t count) const {
    std::vector<std::string> lines;
    waitFor([&] {
        lines = logLinesSince(offset);
        return lines.size() >= count;
    });
    // May hold more lines than asked for, or fewer after a timeout.
    return lines;
}

std::string ServiceSystem::nextStatus(std::chrono::milliseconds timeout) {
    return notify_->receive(timeout).value_or("");
}

std::optional<std::pair<int, std::string>> ServiceSystem::nextEventLogEntry(
    std::chrono::milliseconds timeout) {
    const auto entry = eventLog_->receive(timeout);
    if (!entry || entry->size() < 3 || (*entry)[0] != '<') {
        return std::nullopt;
    }
    const auto text = entry->find("]: ");
    // stoi stops at the '>', so "<27>..." gives 27, the syslog facility times 8 plus the severity
    // (3 and 3). Without "]: " the text is empty.
    return std::make_pair(std::stoi(entry->substr(1)),
                          text == std::string::npos ? "" : entry->substr(text + 3));
}

std::unique_ptr<ChildProcess> ServiceSystem::startRunningService() {
    auto service = startService({}, true);
    // Notifications before READY=1 are consumed and dropped, and the timeout applies to each one
    // anew.
    for (std::string status = nextStatus(); !status.empty(); status = nextStatus()) {
        if (status.find("READY=1") != std::string::npos) {
            return service;
        }
    }
    throw std::runtime_error("TintoSvc did not report SERVICE_RUNNING");
}

void ServiceSystem::makeSimulatedLaptop() {
    // Opens the root to other users, since the session's user must be able to pass through it to
    // reach the programs.
    fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    laptop_.addCalibratedPanel(kPanelWeek, kPanelYear);
    laptop_.setMachineId();
    laptop_.registerDriver();
    bus_.call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
              "AddSession", "ssusb", "2", "seat0", 65534u, "nobody", 1);
    // The session object must exist before its properties can be set. A variant is passed as its
    // type string, "s", followed by the value.
    for (const auto& [property, value] : {std::pair{"Type", "x11"}, std::pair{"Display", ":0"}}) {
        bus_.call("org.freedesktop.login1", "/org/freedesktop/login1/session/2",
                  "org.freedesktop.DBus.Properties", "Set", "ssv", "org.freedesktop.login1.Session",
                  property, "s", value);
    }
}

void ServiceSystem::writeRecordingStandIn(const std::string& name, int exitCode) {
    laptop_.installRecordingStandIn(name, exitCode);
}

std::vector<std::string> ServiceSystem::standInCalls(const std::string& name) const {
    return laptop_.standInCalls(name);
}

}  // namespace tintosvc_test
