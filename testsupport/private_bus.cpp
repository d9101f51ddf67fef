/*
 * Runs a dbus-daemon and mock peers as child processes and keeps one client connection to that
 * daemon. Starting goes in a fixed order: configuration file, daemon, printed address, environment
 * variable, connection, and then the peers, which are polled for over that connection. Stopping
 * goes the other way, from the connection through the mocks to the daemon. The list of templates
 * outlives a stop, and a restart starts the peers from it.
 */
#include "private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace vexa::testsupport {
namespace {

// The placeholder is filled in with the temporary folder's path. The policy section is needed
// because a system bus by default refuses to let clients own names or call each other's methods,
// which the mock peers depend on.
const char kConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@DIR@/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";

// The program is started by path, without a search of PATH, and inherits this process's
// environment. A negative stdoutFd leaves standard output shared with the test; otherwise the
// descriptor is duplicated onto 1, and the duplicate stays open across exec even when the original
// is close-on-exec.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    }
    std::vector<char*> pointers;
    for (const auto& arg : argv) {
        pointers.push_back(const_cast<char*>(arg.c_str()));
    }
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

void endProcess(pid_t pid) {
    // To kill(), 0 means the caller's process group and -1 every process it may signal, so the
    // unset value -1 must not get through. The wait after the signal reaps the child and returns
    // only when it has ended.
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// The first line the daemon prints: its address.
std::string readLine(int fd) {
    // Reading stops at a newline, at end of file or on an error, so a daemon that ends without
    // printing gives an empty line.
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    return line;
}

}  // namespace

PrivateSystemBus::PrivateSystemBus() {
    std::string config = kConfig;
    config.replace(config.find("@DIR@"), 5, folder_.path().string());
    std::ofstream(folder_.path() / "system.conf") << config;
    startDaemon();
    // A variable that was set but empty must be told from one that was not set, because the
    // destructor restores the first and removes the second. That is why a flag is kept beside the
    // text.
    if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        hadPreviousAddress_ = true;
        previousAddress_ = previous;
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    if (sd_bus_open_system(&bus_) < 0) {
        // The destructor does not run for an object whose constructor throws, so the daemon has to
        // be ended here.
        stop();
        throw std::runtime_error("cannot connect to the private bus");
    }
}

PrivateSystemBus::~PrivateSystemBus() {
    stop();
    if (hadPreviousAddress_) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_.c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

void PrivateSystemBus::startDaemon() {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child, which keeps just the copy placed on its
    // standard output.
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string configPath = (folder_.path() / "system.conf").string();
    daemon_ = spawn(
        {"/usr/bin/dbus-daemon", "--config-file=" + configPath, "--nofork", "--print-address=1"},
        out[1]);
    // While this process held the write end open, the read below would never see end of file if
    // the daemon died before printing.
    close(out[1]);
    // The printed address carries the daemon's id; without it a client also
    // reaches a daemon started again at the same socket.
    const std::string printed = readLine(out[0]);
    close(out[0]);
    if (printed.empty()) {
        endProcess(daemon_);
        daemon_ = -1;
        throw std::runtime_error("dbus-daemon did not start");
    }
    // For example, "unix:path=/tmp/x/system_bus_socket,guid=12ab" becomes
    // "unix:path=/tmp/x/system_bus_socket". Without a guid part, find gives npos and the whole
    // text is kept.
    address_ = printed.substr(0, printed.find(",guid="));
}

// Can be called repeatedly, as happens when a test stops the bus and the destructor then does so
// again: the unref returns null and accepts null, the mock list is emptied, and a daemon_ of -1 is
// ignored. templates_ is left alone for restart().
void PrivateSystemBus::stop() {
    bus_ = sd_bus_flush_close_unref(bus_);
    for (const pid_t mock : mocks_) {
        endProcess(mock);
    }
    mocks_.clear();
    endProcess(daemon_);
    daemon_ = -1;
}

// Expects stop() to have run, since the daemon's pid and the connection are overwritten here. The
// configuration file is still in the folder, so the socket path is the same, and
// DBUS_SYSTEM_BUS_ADDRESS still leads the new connection to it.
void PrivateSystemBus::restart() {
    startDaemon();
    if (sd_bus_open_system(&bus_) < 0) {
        throw std::runtime_error("cannot connect to the private bus");
    }
    for (const Template& peer : templates_) {
        // Goes through spawnTemplate and not startTemplate, which would append to the list being
        // walked.
        spawnTemplate(peer);
    }
}

bool PrivateSystemBus::nameHasOwner(const std::string& name) {
    sd_bus_message* reply = nullptr;
    // No connection and a failed call both count as "not owned", so the polling in spawnTemplate
    // simply tries again.
    if (bus_ == nullptr || sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", nullptr,
                                              &reply, "s", name.c_str()) < 0) {
        return false;
    }
    // sd-bus stores a D-Bus boolean in an int; a C++ bool would be too small for the write.
    int owned = 0;
    sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    return owned != 0;
}

void PrivateSystemBus::startTemplate(const std::string& templateName, const std::string& busName,
                                     const std::string& parameters,
                                     const std::vector<std::string>& environment) {
    const Template peer{templateName, busName, parameters, environment};
    spawnTemplate(peer);
    // Remembered only after the peer owns its name, so a template that failed to start is not
    // tried again by restart().
    templates_.push_back(peer);
}

void PrivateSystemBus::spawnTemplate(const Template& peer) {
    // env takes the NAME=value entries and then replaces itself with python3. The pid stays the
    // same, so the one stored in mocks_ is the mock's own.
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), peer.environment.begin(), peer.environment.end());
    argv.insert(argv.end(),
                {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", peer.name});
    if (!peer.parameters.empty()) {
        argv.insert(argv.end(), {"--parameters", peer.parameters});
    }
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    mocks_.push_back(spawn(argv, devNull));
    close(devNull);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!nameHasOwner(peer.busName)) {
        int status = 0;
        // This check notices a mock that died early, without waiting out the 30 seconds. It also
        // reaps the child, so the pid is dropped from mocks_; otherwise stop() would signal a
        // number that may by then belong to another process.
        if (waitpid(mocks_.back(), &status, WNOHANG) == mocks_.back()) {
            mocks_.pop_back();
            throw std::runtime_error("dbusmock template " + peer.name + " ended");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Here the mock is still running, so its pid stays in mocks_ for stop() to end.
            throw std::runtime_error("dbusmock template " + peer.name + " did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PrivateSystemBus::callAndCheck(sd_bus_message* message, const char* what) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // A timeout of 0 selects sd-bus's default. The message is released straight after the call, so
    // success and failure both give up the caller's reference.
    const int r = sd_bus_call(bus_, message, 0, &error, nullptr);
    sd_bus_message_unref(message);
    if (r < 0) {
        // The text is copied before the error is freed, because error.message belongs to the
        // error.
        const std::string text =
            std::string(what) + ": " + (error.message != nullptr ? error.message : "call failed");
        sd_bus_error_free(&error);
        throw std::runtime_error(text);
    }
}

void PrivateSystemBus::emitSignal(const char* destination, const char* path, const char* interface,
                                  const char* member, const char* signature,
                                  const std::function<void(sd_bus_message*)>& append) {
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(bus_, &message, destination, path,
                                       "org.freedesktop.DBus.Mock", "EmitSignal") < 0) {
        throw std::runtime_error("EmitSignal: no message");
    }
    // The arguments must follow EmitSignal's own order: three strings, then an array of variants.
    // The callback therefore appends each signal argument as a variant; a single boolean goes in
    // as "v" holding "b".
    sd_bus_message_append(message, "sss", interface, member, signature);
    sd_bus_message_open_container(message, 'a', "v");
    append(message);
    sd_bus_message_close_container(message);
    callAndCheck(message, "EmitSignal");
}

void PrivateSystemBus::setProperty(const char* destination, const char* path, const char* interface,
                                   const char* property, char type, const void* value) {
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(bus_, &message, destination, path,
                                       "org.freedesktop.DBus.Properties", "Set") < 0) {
        throw std::runtime_error("Properties.Set: no message");
    }
    // The variant's content type has to be a string, so 'b' becomes "b".
    const char contents[2] = {type, '\0'};
    sd_bus_message_append(message, "ss", interface, property);
    sd_bus_message_open_container(message, 'v', contents);
    // What value points to depends on type: for 'b' it is an int, while for 's' it is the
    // characters themselves and not a pointer to a char pointer.
    sd_bus_message_append_basic(message, type, value);
    sd_bus_message_close_container(message);
    callAndCheck(message, "Properties.Set");
}

}  // namespace vexa::testsupport
