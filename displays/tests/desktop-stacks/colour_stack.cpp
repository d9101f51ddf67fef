/*
 * Runs a private colour stack for a test and measures whether a vexacolor command reaches the
 * screen. The expected ramp comes from a separate reference laptop whose simulated Intel driver
 * leaves its registers in a file; the actual ramp is read back from the X server's CRTC. Both are
 * brought to 16-bit values, red then green then blue, and compared in 1/255 steps. SetUp fills the
 * bus, server and client that the other methods use, and TearDown ends the processes that
 * startDaemon collected.
 */
#include "colour_stack.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "file_contents.h"
#include "fixtures/edid_builder.h"
#include "records/record_builder.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

namespace vexa::desktopstack {

namespace {

// Xlib finds the cookie file through the process environment, so XAUTHORITY is set just around the
// connect and daemons forked later do not inherit it. The result is null when the connection
// fails.
Display* openClient(const displaytest::XorgServer& server) {
    ::setenv("XAUTHORITY", server.cookieFile().c_str(), 1);
    Display* display = XOpenDisplay(server.name().c_str());
    ::unsetenv("XAUTHORITY");
    return display;
}

// Takes the first output and hands back its CRTC through `crtc`. Both are plain X ids, so they
// stay valid after the info structures are freed.
RROutput dummyOutput(Display* display, RRCrtc* crtc) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    const RROutput output = res->outputs[0];
    XRROutputInfo* info = XRRGetOutputInfo(display, res, output);
    *crtc = info->crtc;
    XRRFreeOutputInfo(info);
    XRRFreeScreenResources(res);
    return output;
}

// The panel's EDID on DUMMY0 and ConnectorType "Panel", so that colour
// daemons take it for the built-in panel.
void makeDummyThePanel(Display* display, const std::vector<std::uint8_t>& edid) {
    RRCrtc crtc = 0;
    const RROutput output = dummyOutput(display, &crtc);
    XRRChangeOutputProperty(display, output, XInternAtom(display, RR_PROPERTY_RANDR_EDID, False),
                            XA_INTEGER, 8, PropModeReplace, edid.data(),
                            static_cast<int>(edid.size()));
    const Atom panel = XInternAtom(display, "Panel", False);
    // For format 32 Xlib reads an array of C longs, not of 32-bit integers; an Atom is an unsigned
    // long, so its address can be passed directly.
    XRRChangeOutputProperty(display, output, XInternAtom(display, "ConnectorType", False), XA_ATOM,
                            32, PropModeReplace, reinterpret_cast<const unsigned char*>(&panel), 1);
    // Waits until the server has handled both property changes, so daemons started afterwards find
    // the finished panel.
    XSync(display, False);
}

}  // namespace

// The order matters: startBeforeColord needs the bus address, and the output must carry its panel
// properties before a stage starts the desktop's daemons.
void ColourStackTest::SetUp() {
    bus_.emplace(temporary_.path());
    startBeforeColord();
    ASSERT_TRUE(bus_->startColord());
    server_.emplace(temporary_.path());
    client_ = openClient(*server_);
    ASSERT_NE(client_, nullptr);
    makeDummyThePanel(client_, fixtures::buildEdid({}));

    laptop_.installPrograms({"vexacolor"});
    laptop_.addPanel();
    laptop_.writeBeside("DisplayColorProfile.bin", recordgen::buildRecord({}));
    laptop_.registerDriver({"vexa-register-display"});
}

// Also runs after a SetUp that stopped early, hence the null check. The client closes here, while
// the server, a member of the fixture, still exists.
void ColourStackTest::TearDown() {
    for (const pid_t pid : daemons_) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    if (client_ != nullptr) {
        XCloseDisplay(client_);
    }
}

pid_t ColourStackTest::startDaemon(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& environment, int uid) {
    // The log is named after the program and opened for appending, so two python3 daemons share
    // one python3.log.
    const std::string log =
        (temporary_.path() / (std::filesystem::path(argv[0]).filename().string() + ".log"));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        for (const auto& [name, value] : environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // Groups go first and the user id last, since a process that has given up root may no
        // longer change its groups. The same number serves as user and group id.
        if (uid >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
            ::_exit(126);
        }
        // execv needs a null-terminated array and does not search PATH, so argv[0] must be a full
        // path. Exit code 127 means the exec failed, 126 that the identity could not be changed.
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    daemons_.push_back(pid);
    return pid;
}

// Tests before the first sleep, so a condition that already holds costs no delay. Time spent
// inside the condition comes on top of the 100 pauses of 100 ms.
bool ColourStackTest::waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 100; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

testsupport::ProgramRun ColourStackTest::vexacolor(const std::vector<std::string>& arguments,
                                                   bool onTheDisplay) {
    std::vector<std::string> argv = arguments;
    argv.insert(argv.begin(), laptop_.program("vexacolor").string());
    std::map<std::string, std::string> environment = {{"VEXA_ROOT", laptop_.root().string()},
                                                      {"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}};
    if (onTheDisplay) {
        environment["DISPLAY"] = server_->name();
        environment["XAUTHORITY"] = server_->cookieFile();
        return testsupport::runProgram(argv, environment);
    }
    return testsupport::runProgram(argv, environment, {"DISPLAY", "XAUTHORITY"});
}

// Each call gets a numbered folder of its own, so no registers are left over from an earlier
// command. The panel record must be the same as in SetUp, or the two ramps would differ for
// reasons other than the command.
std::vector<int> ColourStackTest::expectedRamp(const std::vector<std::string>& command) {
    fixtures::SimulatedLaptop reference(
        temporary_.path() / ("reference-" + std::to_string(references_++)),
        testsupport::buildTree());
    reference.installPrograms({"vexacolor"});
    reference.addPanel();
    reference.writeBeside("DisplayColorProfile.bin", recordgen::buildRecord({}));
    reference.registerDriver();
    std::vector<std::string> argv = command;
    argv.insert(argv.begin(), reference.program("vexacolor").string());
    EXPECT_EQ(testsupport::runProgram(argv, {{"VEXA_ROOT", reference.root()}}).exitCode, 0);
    const auto bytes =
        testsupport::readFileBytes(reference.root() / "run/vexa/display-sim/intel/gamma-ramp.bin");
    std::vector<int> ramp;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Entries are little-endian words whose full scale is 0xFF00, stretched here to 0xFFFF:
        // bytes 00 80 give 32768, which becomes 32896 (0x8080).
        ramp.push_back(
            static_cast<int>(std::lround((bytes[i] | bytes[i + 1] << 8) * 65535.0 / 65280.0)));
    }
    return ramp;
}

std::vector<int> ColourStackTest::crtcGamma() const {
    RRCrtc crtc = 0;
    dummyOutput(client_, &crtc);
    XRRCrtcGamma* gamma = XRRGetCrtcGamma(client_, crtc);
    std::vector<int> ramp;
    for (auto* channel : {gamma->red, gamma->green, gamma->blue}) {
        ramp.insert(ramp.end(), channel, channel + gamma->size);
    }
    XRRFreeGamma(gamma);
    return ramp;
}

void ColourStackTest::expectAppliesReachTheScreen() {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"adjust", "srgb", "--brightness", "0.3"},
          std::vector<std::string>{"adjust", "dci-p3", "--brightness", "0.1"}}) {
        SCOPED_TRACE(command[1]);
        const std::vector<int> expected = expectedRamp(command);
        ASSERT_EQ(expected.size(), 768u);
        // On the second pass the screen still holds the first correction, so the two commands must
        // differ by more than two steps as well.
        ASSERT_GT(worstStep(crtcGamma(), expected), 2.0)
            << "the screen must change for the check to mean anything";
        const auto applied = vexacolor(command);
        ASSERT_EQ(applied.exitCode, 0) << applied.output();
        EXPECT_TRUE(waitFor([&] { return worstStep(crtcGamma(), expected) <= 1.0; }))
            << "DUMMY0's gamma is off by " << worstStep(crtcGamma(), expected) << "/255\n"
            << applied.output() << displays();
    }
    const auto backend = vexacolor({"backend"});
    EXPECT_NE(backend.output().find("owns the panel"), std::string::npos) << backend.output();
}

// One 1/255 step is 257 on the 16-bit scale (65535 / 255), so 32896 against 32639 gives 1.0. Ramps
// of unequal length give 1e9, which also passes a "differs" check; callers therefore assert the
// 768 entries first.
double worstStep(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.size() != b.size()) {
        return 1e9;
    }
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(a[i] - b[i]) / 257.0);
    }
    return worst;
}

int runStage(const char* stage, const std::vector<std::string>& needed, int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    // Exit code 77 is what test runners such as Automake and Meson count as skipped rather than
    // failed.
    if (::geteuid() != 0) {
        std::printf("%s: skipped: colord runs as root in its own mount namespace\n", stage);
        return 77;
    }
    for (const auto& file : needed) {
        if (::access(file.c_str(), F_OK) != 0) {
            std::printf("%s: skipped: %s is missing\n", stage, file.c_str());
            return 77;
        }
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::printf("%s: %.1f s\n", stage,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return result;
}

}  // namespace vexa::desktopstack
