// A real X server for display tests: Xorg with the dummy video driver on a
// free display number, requiring the MIT-MAGIC-COOKIE-1 of its own cookie
// file. Started by the test, stopped (by its process id) when it ends. Its
// log records every client connection (audit level 2).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace vexa::displaytest {

// Runs a private X server for the lifetime of one object. The constructor writes the
// configuration, picks a display number and writes a cookie file for it, then forks and execs the
// server and blocks until its socket appears. Tests then reach the server through the display name
// and cookie path, and count its clients by rereading its log. The number, paths and process id
// set during construction are shared by all of these steps, so their order matters.
class XorgServer {
  public:
    explicit XorgServer(const std::filesystem::path& folder) {
        const auto config = folder / "xorg.conf";
        // The temporary stream closes at the end of this statement, so the configuration is
        // flushed before the server reads it.
        std::ofstream(config) << "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n"
                                 "  VideoRam 256000\nEndSection\n"
                                 "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n"
                                 "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n"
                                 "    Virtual 1920 1080\n  EndSubSection\nEndSection\n";
        cookieFile_ = (folder / "Xauthority").string();
        // The process id spreads the starting point over 60 to 259, so concurrent tests seldom
        // probe the same number: process 1234 starts at 60 + 34 = 94.
        for (number_ = 60 + ::getpid() % 200; number_ < 400; ++number_) {
            if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number_)) &&
                !std::filesystem::exists("/tmp/.X" + std::to_string(number_) + "-lock")) {
                break;
            }
        }
        writeCookieFile();
        const std::string display = name();
        log_ = (folder / "Xorg.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives an interrupted test
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execlp("Xorg", "Xorg", display.c_str(), "-noreset", "-nolisten", "tcp", "-novtswitch",
                     "-sharevts", "-audit", "2", "-auth", cookieFile_.c_str(), "-config",
                     config.c_str(), "-logfile", log_.c_str(), nullptr);
            ::_exit(127);
        }
        const auto socket = "/tmp/.X11-unix/X" + std::to_string(number_);
        // Polls up to 200 times, 50 ms apart, so about ten seconds at most.
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!std::filesystem::exists(socket)) {
            // A constructor that throws gets no destructor call, so the child must be stopped
            // here.
            stop();
            throw std::runtime_error("Xorg did not start; see " + log_);
        }
    }
    ~XorgServer() { stop(); }
    XorgServer(const XorgServer&) = delete;
    XorgServer& operator=(const XorgServer&) = delete;

    std::string name() const { return ":" + std::to_string(number_); }
    const std::string& cookieFile() const { return cookieFile_; }
    // How many client connections the server has accepted so far.
    int connectionsAccepted() const {
        std::ifstream log(log_);
        int count = 0;
        for (std::string line; std::getline(log, line);) {
            count += line.find("AUDIT:") != std::string::npos &&
                     line.find(" connected from ") != std::string::npos;
        }
        return count;
    }

  private:
    // One FamilyLocal entry for this display with a random cookie.
    void writeCookieFile() {
        std::ofstream out(cookieFile_, std::ios::binary);
        auto field = [&](const std::string& bytes) {
            // Each field is preceded by its length as two bytes, high byte first: the 18
            // characters of the cookie name give 0x00 0x12.
            out.put(static_cast<char>(bytes.size() >> 8)).put(static_cast<char>(bytes.size()));
            out << bytes;
        };
        // Leaving out the last byte keeps the name zero-terminated even when it is truncated.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::random_device random;
        std::string cookie;
        for (int i = 0; i < 16; ++i) {
            cookie.push_back(static_cast<char>(random()));
        }
        out.put(1).put(0);  // FamilyLocal (256), big-endian
        field(host);
        field(std::to_string(number_));
        field("MIT-MAGIC-COOKIE-1");
        field(cookie);
    }

    void stop() {
        // Guards against kill with -1, which would signal every process the user may signal; -1
        // also marks a failed fork or a server already stopped.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    int number_ = 0;
    pid_t pid_ = -1;
    std::string cookieFile_;
    std::string log_;
};

}  // namespace vexa::displaytest
