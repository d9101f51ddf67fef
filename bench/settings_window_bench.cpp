// The settings window against the least a window can do, in the same run:
//  - launch to the first painted frame that shows the service's state, and
//    resident memory then, against a minimal gtkmm window that makes one pipe
//    call (vexa-bench-minimal-window); targets 1.5x and 1.3x;
//  - a slider step (an arrow key sent by starting `xdotool key`) to the
//    panel's new ramp, against starting `tintoctl visual` with a new value to
//    the new ramp; target 2x.
// Both run on the real TintoSvc with the simulated panel (testsupport's
// service system) under Xvfb with a session bus of their own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_sandbox.h"
#include "program_run.h"
#include "servicesystem/service_system.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vexa::bench::median;
using vexa::bench::report;

namespace {

constexpr int kLaunches = 7;
// Rounds of one slider step and one reference command. The report needs 7 complete pairs of the
// 15, from kSteps / 2 in whole numbers.
constexpr int kSteps = 15;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A child with `env` added and `keepFd` left open; nothing else inherited.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int keepFd = -1, bool quiet = true) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Set after the fork, so the variables reach this child alone and the benchmark's own
        // environment stays as it was.
        for (const auto& [name, value] : env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // The pipes here are made with O_CLOEXEC. Clearing the flag in the child keeps the write
        // end open across the exec under the same number, which is the number the child was told;
        // with the flag left on, the reader would get end of file and no line.
        if (keepFd >= 0) {
            ::fcntl(keepFd, F_SETFD, 0);
        }
        // exec takes pointers to writable text, hence a copy of the constant arguments. execvp
        // looks up a bare name such as "xdotool" in PATH and runs a name with a slash as it
        // stands. When it fails, _exit leaves without running the exit handlers or flushing the
        // output buffers copied from the parent.
        std::vector<std::string> texts = argv;
        auto args = vexa::testsupport::nullTerminated(texts);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Waits without a time limit after the signal, so that the child is gone and reaped before the
// next measurement starts.
void end(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Blocks until the program has ended and returns the raw wait status, not the exit code. The
// slider steps ignore it: a failed xdotool or tintoctl shows as a ramp that did not change.
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int status = 0;
    ::waitpid(spawn(argv, env), &status, 0);
    return status;
}

// The first line a child writes to the pipe; "" after `timeoutMs`.
std::string readLine(int fd, int timeoutMs) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline && line.find('\n') == std::string::npos) {
        // Waits in slices of 50 ms so that the deadline is looked at again even when the child
        // stays silent.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[128];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // End of file means that every write end is closed, so no more text can come and
            // waiting for the deadline would be wasted.
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // "ready\n" gives "ready". Without a newline find returns npos and substr keeps all that
    // arrived, which is an empty string when nothing did.
    return line.substr(0, line.find('\n'));
}

// Takes the number from a line such as "VmRSS:   51200 kB": stol skips the blanks and stops before
// the unit. 0 when the process has no such line or is gone.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// A program that has reported ready and is still running: whoever receives it must pass the pid to
// end().
struct Launch {
    double milliseconds = 0;
    long kib = 0;
    pid_t pid = -1;
};

// Starts `program` and waits for its "ready" line.
std::optional<Launch> launch(const std::string& program, std::map<std::string, std::string> env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    // env is this launch's own copy, so the descriptor number does not reach the caller's map or a
    // later launch.
    env["VEXA_SETTINGS_READY_FD"] = std::to_string(fds[1]);
    // Taken before the fork, so the figure includes starting the process and loading its
    // libraries.
    const auto start = Clock::now();
    Launch result;
    result.pid = spawn({program}, env, fds[1]);
    ::close(fds[1]);
    // The parent has closed its write end by now, so a program that dies early ends the wait at
    // once instead of after 20 s.
    const std::string line = readLine(fds[0], 20000);
    result.milliseconds = millisecondsSince(start);
    ::close(fds[0]);
    if (line != "ready") {
        end(result.pid);
        return std::nullopt;
    }
    // Read after the clock has stopped, so parsing /proc adds nothing to the launch time.
    result.kib = residentKiB(result.pid);
    return result;
}

// A file that cannot be opened reads as an empty string, so a ramp file that first appears during
// a step counts as a change.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `step` and waits until the panel's ramp differs from before; the time
// from the step's start.
std::optional<double> untilRampChanges(const fs::path& ramp, const std::function<void()>& step) {
    const std::string before = fileBytes(ramp);
    const auto start = Clock::now();
    // The step runs to its end before the first comparison, so its own duration is part of the
    // result, and a ramp that changed meanwhile is seen at once.
    step();
    while (millisecondsSince(start) < 3000) {
        if (fileBytes(ramp) != before) {
            return millisecondsSince(start);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
}

}  // namespace

int main() {
    tintosvc_test::ServiceSystem system;
    system.makeSimulatedLaptop();
    system.writeRecordingStandIn("vexfw", 0);
    const fs::path bench = fs::read_symlink("/proc/self/exe").parent_path();
    for (const fs::path& program :
         {tintosvc_test::buildProgram("vexa-color-settings"),
          tintosvc_test::buildProgram("vexacolor"), tintosvc_test::buildProgram("vexgpucmd"),
          tintosvc_test::buildProgram("tintoctl"), bench / "vexa-bench-minimal-window"}) {
        fs::copy_file(program, system.programFolder() / program.filename(),
                      fs::copy_options::overwrite_existing);
    }
    auto service = system.startRunningService();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return 1;
    }
    // With -displayfd the server picks a free display number and writes it once it is ready, so no
    // fixed number can clash. -noreset keeps it from resetting each time the last window closes
    // between launches.
    const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten",
                              "tcp", "-screen", "0", "1024x900x24"},
                             {}, fds[1]);
    ::close(fds[1]);
    const std::string display = readLine(fds[0], 10000);
    ::close(fds[0]);
    if (::pipe2(fds, O_CLOEXEC) != 0 || display.empty()) {
        std::fprintf(stderr, "settings_window_bench: Xvfb did not start\n");
        end(xvfb);
        return 1;
    }
    const pid_t bus =
        spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])},
              {}, fds[1]);
    ::close(fds[1]);
    const std::string address = readLine(fds[0], 10000);
    ::close(fds[0]);
    // Shared by both windows and xdotool. The x11 backend keeps GTK on Xvfb even within a Wayland
    // session, cairo draws in software, and the memory backend keeps stored desktop settings out
    // of the runs.
    const std::map<std::string, std::string> env = {
        {"DISPLAY", ":" + display}, {"DBUS_SESSION_BUS_ADDRESS", address}, {"GDK_BACKEND", "x11"},
        {"GSK_RENDERER", "cairo"},  {"GSETTINGS_BACKEND", "memory"},       {"NO_AT_BRIDGE", "1"},
        {"LANG", "C.UTF-8"},
    };

    int status = 0;
    std::vector<double> windowTimes, minimalTimes, windowKiB, minimalKiB;
    for (int i = 0; i < kLaunches && status == 0; ++i) {
        // The two programs take turns, so that a drift in the machine's load falls on both
        // medians.
        const auto window = launch((system.programFolder() / "vexa-color-settings").string(), env);
        const auto minimal =
            launch((system.programFolder() / "vexa-bench-minimal-window").string(), env);
        if (!window || !minimal) {
            std::fprintf(stderr, "settings_window_bench: a window did not report ready\n");
            status = 1;
        }
        for (const auto& [run, times, kib] : {std::tuple{window, &windowTimes, &windowKiB},
                                              {minimal, &minimalTimes, &minimalKiB}}) {
            // Runs for a failed round too: launch() has already ended the one that did not report,
            // but the other is still open and must be ended here.
            if (run) {
                times->push_back(run->milliseconds);
                kib->push_back(static_cast<double>(run->kib));
                end(run->pid);
            }
        }
    }
    if (status == 0) {
        report("launch to filled first frame p50, vexa-color-settings", median(windowTimes),
               "minimal gtkmm window with one pipe call", median(minimalTimes), "ms", "<= 1.5");
        report("VmRSS at the first frame, vexa-color-settings", median(windowKiB),
               "minimal gtkmm window", median(minimalKiB), "KiB", "<= 1.3");
    }

    // Slider steps: focus a slider with Tab (the first one whose arrow key
    // moves the ramp), then alternate Right and Left.
    const fs::path ramp = system.root() / "run/vexa/display-sim/intel/gamma-ramp.bin";
    const auto window = launch((system.programFolder() / "vexa-color-settings").string(), env);
    bool focused = false;
    // Each Tab is followed by one Right. A control that leaves the ramp alone costs the full 3 s
    // before the next Tab, and after 20 tries the search gives up.
    for (int tab = 0; window && tab < 20 && !focused; ++tab) {
        run({"xdotool", "key", "Tab"}, env);
        focused = untilRampChanges(ramp, [&] {
                      run({"xdotool", "key", "Right"}, env);
                  }).has_value();
    }
    std::vector<double> steps, references;
    for (int i = 0; focused && i < kSteps; ++i) {
        // The search ended with a Right, so the first timed key is Left. Alternating keeps the
        // slider around one place instead of running into the end of its range.
        const char* key = i % 2 ? "Right" : "Left";
        const auto step = untilRampChanges(ramp, [&] {
            // Without --delay 0 xdotool adds its own pause around the keystroke, which would count
            // as the window's time.
            run({"xdotool", "key", "--delay", "0", key}, env);
        });
        // Round 0 sends 0.7, round 1 sends 0.3 and so on, so a command never repeats the value of
        // the one before it.
        const std::string value = i % 2 ? "0.3" : "0.7";
        const auto reference = untilRampChanges(ramp, [&] {
            run({(system.programFolder() / "tintoctl").string(), "visual", "--profile", "0x8001",
                 "--support", "1", "--brightness", value},
                env);
        });
        // Kept only as a pair, so both medians come from the same rounds.
        if (step && reference) {
            steps.push_back(*step);
            references.push_back(*reference);
        }
    }
    // Also reached with no steps at all, when the window did not start or no slider was found.
    if (steps.size() < kSteps / 2) {
        std::fprintf(stderr, "settings_window_bench: the slider did not move the ramp\n");
        status = 1;
    } else {
        report("slider step to ramp p50, vexa-color-settings", median(steps),
               "tintoctl visual to ramp", median(references), "ms", "<= 2.0");
    }
    if (window) {
        end(window->pid);
    }
    // Ended after the window, which is a client of both the bus and the display.
    end(bus);
    end(xvfb);
    return status;
}
