// A private D-Bus system bus for one test (its own dbus-daemon listening in a
// temporary folder, reached through DBUS_SYSTEM_BUS_ADDRESS while it lives)
// with a fake logind from python3-dbusmock's template. Kept to what the
// display tests need until the shared test helper lands.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temporary_folder.h"

namespace vexa::displaytest {

class PrivateSystemBus {
  public:
    PrivateSystemBus() {
        const auto config = folder_.path() / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:dir="
            << folder_.path().string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        int out[2];
        // The pipe carries the daemon's standard output, on which `--print-address=1` makes it
        // print the address it listens on.
        if (::pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        daemon_ = start(
            {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
            out[1]);
        ::close(out[1]);
        char buffer[512];
        // Blocks until the daemon prints its address, which also means it is ready to be reached.
        // The parent has closed its own write end by now, so a daemon that exits early gives end
        // of file (n = 0) instead of a wait without end.
        const ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
        ::close(out[0]);
        if (n <= 0) {
            throw std::runtime_error("dbus-daemon did not start");
        }
        address_.assign(buffer, static_cast<std::size_t>(n));
        // Cuts the trailing newline, so "unix:path=x\n" becomes "unix:path=x".
        address_.erase(address_.find_last_not_of("\n") + 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        // Must follow the `setenv` above, since sd-bus takes the system bus address from that
        // variable.
        if (sd_bus_open_system(&bus_) < 0) {
            throw std::runtime_error("cannot reach the private bus");
        }
    }
    ~PrivateSystemBus() {
        sd_bus_flush_close_unref(bus_);
        // The mock is a client of the daemon, so it is stopped first. Waiting for each one leaves
        // no zombie, and the daemon is gone before its folder is.
        for (const pid_t pid : {mock_, daemon_}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // A copy would signal and wait for the same processes and release the same connection twice.
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // python3-dbusmock's logind template, with `environment` ("DISPLAY=:5")
    // for the mock, whose sessions take their Display from it.
    void startLogind(const std::string& environment) {
        mock_ = start({"/usr/bin/env", environment, "/usr/bin/python3", "-m", "dbusmock",
                       "--system", "--template", "logind"},
                      -1);
        // Starting the process does not mean the name is taken yet, so the bus is polled: 200
        // rounds with 50 ms pauses, about 10 seconds before giving up.
        for (int i = 0; i < 200; ++i) {
            int has = 0;
            sd_bus_error error = SD_BUS_ERROR_NULL;
            sd_bus_message* reply = nullptr;
            if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                                   "org.freedesktop.login1") >= 0) {
                // A D-Bus boolean is read into an int, which is why `has` is not a bool. A failed
                // call leaves it 0 and simply leads to another round.
                sd_bus_message_read(reply, "b", &has);
                sd_bus_message_unref(reply);
            }
            sd_bus_error_free(&error);
            if (has) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the fake logind did not come up");
    }

    // Borrowed: the connection is closed with this object, so callers must not release it or keep
    // it longer.
    sd_bus* bus() const { return bus_; }

  private:
    // Returns as soon as the child is forked. A program that cannot be run shows up only as the
    // child exiting with 127, so callers have to wait for a sign of life themselves. The child
    // asks for SIGTERM when the thread that forked it ends, so nothing is left behind if the test
    // dies.
    pid_t start(const std::vector<std::string>& argv, int stdoutFd) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (stdoutFd >= 0) {
                ::dup2(stdoutFd, 1);
            } else {
                std::freopen("/dev/null", "w", stdout);
            }
            std::vector<char*> args;
            for (const auto& a : argv) {
                // The pointers borrow from `argv`, which lives until the exec replaces the
                // process.
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        return pid;
    }

    // Declared first and so destroyed last, after the destructor has stopped the daemon whose
    // socket lies in it.
    vexa::testsupport::TemporaryFolder folder_{"vexa-bus"};
    std::string address_;
    // -1 means not started. The destructor's check for a positive pid matters, as `kill` with -1
    // would signal every process it may reach.
    pid_t daemon_ = -1, mock_ = -1;
    sd_bus* bus_ = nullptr;
};

}  // namespace vexa::displaytest
