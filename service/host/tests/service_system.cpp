/*
 * Runs the real service program as a child process in a private environment: a temporary root
 * folder, its own D-Bus system bus, mock peers on that bus, and datagram sockets that stand for
 * systemd's notify socket and the system log. The pieces find each other through environment
 * variables, which child processes inherit, so the bus has to exist before clients, mocks or the
 * service start. Tests then drive the service with signals and bus calls, and observe it by
 * polling its log file, its output and the two sockets. Waiting is bounded by timeouts throughout;
 * helpers that start something throw when it fails, while those that observe return what they
 * have.
 */
#include "service_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "registry/registry.h"
#include "service_log.h"

using tinto::serviceLogPath;

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tintosvc_test {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so callers can poll for content before the
// file exists.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test's environment with `additions` set.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& additions) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Leaves out variables that are set again below; otherwise the child would get the same
        // name twice and might see the old value.
        if (!additions.contains(text.substr(0, text.find('=')))) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : additions) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers lead into the given strings, which must stay alive and unchanged while the result
// is used. The null at the end is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// sd-bus functions return a negative errno on failure, hence the sign change: -2 is reported with
// the text for errno 2. Zero and positive results count as success.
void check(int r, const char* what) {
    if (r < 0) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(-r));
    }
}

}  // namespace

// Checks the condition before the clock, so one that already holds succeeds even with a timeout of
// 0. The condition is polled about every 10 ms and may be called many times, so it must bear
// repeating; the wait can exceed the timeout by one pause and one call.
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

// Without VEXA_BUILD_DIR the path is relative, so the result depends on the directory the tests
// run in.
fs::path buildProgram(const std::string& name) {
    const char* build = std::getenv("VEXA_BUILD_DIR");
    return fs::path(build != nullptr ? build : "build") / "bin" / name;
}

// Adds env to the test's own environment and starts argv[0], which must be a path because execve
// does not search PATH. A failure in the child shows up as exit status, not as an exception: 126
// if its setup fails, 127 if the program cannot be started.
ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, const fs::path& output,
                           uid_t runAs) {
    // The lists are built before the fork, so the child does not have to allocate memory, which
    // could deadlock if another thread held the allocator's lock at that moment.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = environmentWith(env);
    auto argp = pointers(arguments);
    auto envp = pointers(environment);
    const std::string errors = output.string() + ".stderr";
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child leaves this block through execve or _exit. Returning would run the test's own code
    // and destructors a second time.
    if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        // Standard output starts empty at each start, while the error file is appended to and so
        // gathers the messages of several runs.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        // A blocked signal stays blocked across execve, so without this the child could miss a
        // SIGTERM that the test had blocked for itself.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The group has to change first, since after setuid the process may no longer do it. A
        // runAs of 0 keeps the current user. The output files are already open by now, so the
        // other user needs no access to them.
        if (runAs != 0 && (::setgid(runAs) != 0 || ::setuid(runAs) != 0)) {
            ::_exit(126);
        }
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
}

// The wait after SIGKILL also collects the exit status, so no zombie process is left behind.
ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait(10s);
    }
}

void ChildProcess::signal(int number) {
    ::kill(pid_, number);
}

// Also collects the child when it has ended. The status is kept because a process can be waited
// for once; after that its pid may belong to another process.
bool ChildProcess::running() {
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

// Returns the raw wait status, to be read with WIFEXITED and its relatives, or nothing if the
// child is still running at the timeout.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    waitFor([this] { return !running(); }, timeout);
    return status_;
}

PrivateSystemBus::PrivateSystemBus(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path config = folder / "system.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // daemon reads it. The policy lets any user own any name, which the mocks need to take the
    // names of real system services.
    std::ofstream(config) << "<busconfig><type>system</type><listen>unix:dir=" << folder.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow user=\"*\"/><allow own=\"*\"/>"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow receive_sender=\"*\"/><allow eavesdrop=\"true\"/>"
                             "</policy></busconfig>\n";
    int addressPipe[2];
    // Close-on-exec keeps the pipe's own descriptors out of the daemon; the copy that dup2 puts on
    // descriptor 1 does not inherit the flag.
    if (::pipe2(addressPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    const std::string errors = (folder / "dbus-daemon.log").string();
    if (pid_ == 0) {
        ::dup2(addressPipe[1], 1);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(err, 2);
        const std::string configOption = "--config-file=" + config.string();
        ::execl("/usr/bin/dbus-daemon", "dbus-daemon", configOption.c_str(), "--nofork",
                "--print-address=1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(addressPipe[1]);
    // The parent has closed its write end, so a daemon that dies closes the pipe: poll returns,
    // read gives 0, and the failure shows at once instead of after 10 seconds.
    pollfd reading{addressPipe[0], POLLIN, 0};
    char buffer[512];
    ssize_t length = 0;
    if (::poll(&reading, 1, 10000) == 1) {
        length = ::read(addressPipe[0], buffer, sizeof buffer);
    }
    ::close(addressPipe[0]);
    if (length <= 0) {
        throw std::runtime_error("dbus-daemon did not start");
    }
    address_.assign(buffer, static_cast<std::size_t>(length));
    // The daemon ends the address with a line feed, which must not get into the variable. That
    // variable leads sd_bus_open_system here, and children started later, to this bus.
    address_ = address_.substr(0, address_.find('\n'));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus() {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    stop();
}

// May be called twice, as happens when a test stops the bus and the destructor follows. Setting
// pid_ to -1 makes the second call do nothing; the check matters because kill with -1 would signal
// every process it may reach.
void PrivateSystemBus::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

// Connects to the address in DBUS_SYSTEM_BUS_ADDRESS, so the PrivateSystemBus has to be
// constructed first.
BusClient::BusClient() {
    check(sd_bus_open_system(&bus_), "sd_bus_open_system");
}

BusClient::~BusClient() {
    sd_bus_flush_close_unref(bus_);
}

// A failed call leaves owned at 0 and so reads as "no owner", which lets callers poll without
// handling errors.
bool BusClient::hasOwner(const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int r =
        sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name);
    if (r >= 0) {
        sd_bus_message_read(reply, "b", &owned);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owned != 0;
}

// Asks a mock to send the signal on its own behalf, so it comes from the name the service listens
// to. The append callback must add one variant for each type in signature, as it writes inside the
// open array of variants.
void BusClient::emitSignal(const char* service, const char* path, const char* interface,
                           const char* member, const char* signature,
                           const std::function<void(sd_bus_message*)>& append) {
    sd_bus_message* message = nullptr;
    check(sd_bus_message_new_method_call(bus_, &message, service, path, "org.freedesktop.DBus.Mock",
                                         "EmitSignal"),
          "new call");
    check(sd_bus_message_append(message, "sss", interface, member, signature), "append");
    check(sd_bus_message_open_container(message, 'a', "v"), "open av");
    append(message);
    check(sd_bus_message_close_container(message), "close av");
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call(bus_, message, 0, &error, nullptr);
    sd_bus_message_unref(message);
    // The text is copied because freeing the error releases its message, and check may throw
    // afterwards.
    const std::string what = error.message != nullptr ? error.message : "EmitSignal";
    sd_bus_error_free(&error);
    check(r, what.c_str());
}

// The value follows the rules of sd_bus_message_append_basic: for a string it is the char pointer
// itself, for a number a pointer to it, and for a boolean a pointer to an int.
void BusClient::setProperty(const char* service, const char* path, const char* interface,
                            const char* property, char type, const void* value) {
    sd_bus_message* message = nullptr;
    check(sd_bus_message_new_method_call(bus_, &message, service, path,
                                         "org.freedesktop.DBus.Properties", "Set"),
          "new call");
    // The variant needs its content type as a string, so the single type character gets a
    // terminator: 'b' becomes "b".
    const char contents[2] = {type, '\0'};
    check(sd_bus_message_append(message, "ss", interface, property), "append");
    check(sd_bus_message_open_container(message, 'v', contents), "open v");
    check(sd_bus_message_append_basic(message, type, value), "append value");
    check(sd_bus_message_close_container(message), "close v");
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call(bus_, message, 0, &error, nullptr);
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
    check(r, "Properties.Set");
}

// The variable arguments must match types as in sd_bus_message_append; for "sb" these are a char
// pointer and an int. A mismatch is not detected by the compiler.
void BusClient::call(const char* service, const char* path, const char* interface,
                     const char* member, const char* types, ...) {
    sd_bus_message* message = nullptr;
    check(sd_bus_message_new_method_call(bus_, &message, service, path, interface, member),
          "new call");
    va_list arguments;
    va_start(arguments, types);
    const int appended = sd_bus_message_appendv(message, types, arguments);
    va_end(arguments);
    // Comes after va_end, because check leaves the function by an exception when it fails.
    check(appended, "append");
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call(bus_, message, 0, &error, nullptr);
    sd_bus_message_unref(message);
    const std::string what =
        std::string(member) + ": " + (error.message != nullptr ? error.message : "failed");
    sd_bus_error_free(&error);
    check(r, what.c_str());
}

// Returns once the mock owns its bus name, so a service started afterwards finds it. If that takes
// longer than 20 seconds the constructor throws, and the already built process_ member kills the
// child.
MockServer::MockServer(const std::string& templateName, const char* busName, const fs::path& log) {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                 templateName},
        std::map<std::string, std::string>{}, log);
    BusClient client;
    if (!waitFor([&] { return client.hasOwner(busName); }, 20s)) {
        throw std::runtime_error("dbusmock " + templateName + " did not start");
    }
}

// Gives the mock 5 seconds to end by itself; after that the destructor of ChildProcess kills it.
MockServer::~MockServer() {
    process_->signal(SIGTERM);
    process_->wait(5s);
}

// Builds the surroundings but does not start the service, so a test can still prepare files. The
// two variables are cleared because children inherit them: a service is told of a notify socket
// only when startService adds one.
ServiceSystem::ServiceSystem(Peers peers) : output_(root_.path() / "tintosvc.out") {
    ::unsetenv("PROGRAMDATA");
    ::unsetenv("NOTIFY_SOCKET");
    constexpr char kLogKey[] = "SOFTWARE\\OEM\\Vexa Display Color Controller Service\\Log";
    const std::uint32_t on = 1;
    vexa::registry::createKey(kLogKey);
    vexa::registry::setValue(kLogKey, "TintoSvc", vexa::registry::REG_DWORD, &on, sizeof on);

    // Comes before the client and the mocks, which find the bus through the variable that this
    // constructor sets.
    bus_ = std::make_unique<PrivateSystemBus>(root_.path() / "bus");
    client_ = std::make_unique<BusClient>();
    const fs::path logs = root_.path() / "mocks";
    fs::create_directories(logs);
    // A peer that is not requested leaves its name without an owner, which lets tests run the
    // service without it.
    if (peers.logind) {
        mocks_.push_back(
            std::make_unique<MockServer>("logind", "org.freedesktop.login1", logs / "logind"));
    }
    if (peers.upower) {
        mocks_.push_back(
            std::make_unique<MockServer>("upower", "org.freedesktop.UPower", logs / "upower"));
    }
    if (peers.systemd) {
        mocks_.push_back(std::make_unique<MockServer>(
            FAKE_SYSTEMD_TEMPLATE, "org.freedesktop.systemd1", logs / "systemd"));
    }
    // The service's own folder: configuration file and child programs beside
    // it belong to the test.
    fs::create_directories(programFolder());
    fs::copy_file(buildProgram("TintoSvc"), programFolder() / "TintoSvc");
    // The target is made absolute because a relative one would be resolved from the folder that
    // holds the link, not from the working directory.
    fs::create_directory_symlink(fs::absolute(buildProgram("TintoSvc").parent_path() / "../lib"),
                                 root_.path() / "opt/vexa/lib");
    notify_ = std::make_unique<vexa::testsupport::DatagramReceiver>(
        (root_.path() / "run/systemd/notify").string());
    eventLog_ =
        std::make_unique<vexa::testsupport::DatagramReceiver>((root_.path() / "dev/log").string());
}

ServiceSystem::~ServiceSystem() = default;

// The returned process belongs to the caller, and destroying it kills the service. Each start
// empties the shared output file, so serviceOutput shows the latest run.
std::unique_ptr<ChildProcess> ServiceSystem::startService(const std::vector<std::string>& arguments,
                                                          bool underSystemd, uid_t runAs) {
    std::vector<std::string> argv{(programFolder() / "TintoSvc").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> env;
    if (underSystemd) {
        env["NOTIFY_SOCKET"] = notify_->path();
    }
    return std::make_unique<ChildProcess>(argv, env, output_, runAs);
}

std::string ServiceSystem::serviceOutput() const {
    return readFile(output_);
}

// For calls that end by themselves. A timeout of 30 seconds, death by a signal and a nonzero exit
// code all throw; a child that is still running is then killed as process goes out of scope.
std::string ServiceSystem::runCommand(const std::vector<std::string>& arguments, uid_t runAs) {
    auto process = startService(arguments, false, runAs);
    const auto status = process->wait(30s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        throw std::runtime_error("TintoSvc did not exit with 0");
    }
    return serviceOutput();
}

std::string ServiceSystem::serviceLog() const {
    return readFile(serviceLogPath());
}

bool ServiceSystem::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return waitFor([&] { return serviceLog().find(text) != std::string::npos; }, timeout);
}

// The offset counts bytes, so the size of serviceLog() taken before an action selects the lines
// that follow it. An offset beyond the end gives no lines, and a last line without CR LF is left
// out because it may still be being written.
std::vector<std::string> ServiceSystem::logLinesSince(std::size_t offset) const {
    const std::string text = serviceLog();
    std::vector<std::string> lines;
    std::size_t start = std::min(offset, text.size());
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = text.substr(start, end - start);
        // level and timestamp | tag | function | message
        const auto tag = line.find(" | TintoSvc | ");
        // Skips the 14 characters of the separator, leaving "function | message". A line without
        // the tag is kept whole rather than dropped.
        lines.push_back(tag == std::string::npos ? line : line.substr(tag + 14));
    }
    return lines;
}

// Returns what has arrived even when the wait times out, and may return more than count lines, so
// callers have to check the result themselves.
std::vector<std::string> ServiceSystem::waitForLogLines(std::size_t offset,
                                                        std::size_t count) const {
    std::vector<std::string> lines;
    waitFor([&] {
        lines = logLinesSince(offset);
        return lines.size() >= count;
    });
    return lines;
}

// An empty string means that nothing came within the timeout.
std::string ServiceSystem::nextStatus(std::chrono::milliseconds timeout) {
    return notify_->receive(timeout).value_or("");
}

std::optional<std::pair<int, std::string>> ServiceSystem::nextEventLogEntry(
    std::chrono::milliseconds timeout) {
    const auto entry = eventLog_->receive(timeout);
    // A timeout and an entry without a leading priority give the same empty result.
    if (!entry || entry->size() < 3 || (*entry)[0] != '<') {
        return std::nullopt;
    }
    const auto text = entry->find("]: ");
    // stoi stops at the closing bracket, so "<27>" gives 27. The text starts after "]: ", which
    // ends the sender's part: "...]: Service failed PowerEvent." gives "Service failed
    // PowerEvent.". Without that mark the text is empty.
    return std::make_pair(std::stoi(entry->substr(1)),
                          text == std::string::npos ? "" : entry->substr(text + 3));
}

// The client closes first, while the daemon can still take its last messages. The mocks end after
// the bus, so the service sees its connection break rather than its peers leaving one by one.
// client_ is null afterwards.
void ServiceSystem::stopBus() {
    client_.reset();
    bus_->stop();
    mocks_.clear();
}

// Reads status messages until one contains READY=1 and skips those before it, such as progress
// reports. The timeout applies to each message, not to the whole start. If none comes, the
// exception destroys the process object, which kills the service.
std::unique_ptr<ChildProcess> ServiceSystem::startRunningService() {
    auto service = startService({}, true);
    for (std::string status = nextStatus(); !status.empty(); status = nextStatus()) {
        if (status.find("READY=1") != std::string::npos) {
            return service;
        }
    }
    throw std::runtime_error("TintoSvc did not report SERVICE_RUNNING");
}

}  // namespace tintosvc_test
