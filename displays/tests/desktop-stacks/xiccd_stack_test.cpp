// The desktop backend on a real colour stack: Xorg with the dummy driver
// (DUMMY0 carrying the panel's EDID), colord on a private system bus and
// xiccd, the X11 colour daemon, which makes the panel's colord device and
// loads its default profile's vcgt into the CRTC. vexacolor runs as the
// service does (root, no DISPLAY); the result is read where the user sees
// it, XRRGetCrtcGamma of DUMMY0. A stage of the normal build: exit 77 with
// the reason when the stack cannot run here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "file_contents.h"
#include "fixtures/edid_builder.h"
#include "fixtures/simulated_laptop.h"
#include "private_colord.h"
#include "program_run.h"
#include "records/record_builder.h"
#include "temporary_folder.h"
#include "xorg_server.h"

// Last: X11 defines macros (None, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

namespace {

namespace fs = std::filesystem;
using vexa::testsupport::ProgramRun;

Display* openClient(const vexa::displaytest::XorgServer& server) {
    ::setenv("XAUTHORITY", server.cookieFile().c_str(), 1);
    Display* display = XOpenDisplay(server.name().c_str());
    ::unsetenv("XAUTHORITY");
    return display;
}

RROutput dummyOutput(Display* display, RRCrtc* crtc) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    const RROutput output = res->outputs[0];
    XRROutputInfo* info = XRRGetOutputInfo(display, res, output);
    *crtc = info->crtc;
    XRRFreeOutputInfo(info);
    XRRFreeScreenResources(res);
    return output;
}

// The panel's EDID on DUMMY0, so the daemon takes it for the built-in panel.
void setEdid(Display* display, const std::vector<std::uint8_t>& edid) {
    RRCrtc crtc = 0;
    const Atom atom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, False);
    XRRChangeOutputProperty(display, dummyOutput(display, &crtc), atom, XA_INTEGER, 8,
                            PropModeReplace, edid.data(), static_cast<int>(edid.size()));
    XSync(display, False);
}

// DUMMY0's CRTC gamma, red then green then blue.
std::vector<int> crtcGamma(Display* display) {
    RRCrtc crtc = 0;
    dummyOutput(display, &crtc);
    XRRCrtcGamma* gamma = XRRGetCrtcGamma(display, crtc);
    std::vector<int> ramp;
    for (auto* channel : {gamma->red, gamma->green, gamma->blue}) {
        ramp.insert(ramp.end(), channel, channel + gamma->size);
    }
    XRRFreeGamma(gamma);
    return ramp;
}

// The largest difference in 1/255 steps.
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

pid_t startDaemon(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& environment) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        for (const auto& [name, value] : environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

class XiccdStackTest : public testing::Test {
  protected:
    void SetUp() override {
        bus_.emplace(temporary_.path());
        ASSERT_TRUE(bus_->startColord());
        server_.emplace(temporary_.path());
        client_ = openClient(*server_);
        ASSERT_NE(client_, nullptr);
        setEdid(client_, vexa::fixtures::buildEdid({}));
        xiccd_ = startDaemon({"/usr/bin/xiccd"}, {{"DISPLAY", server_->name()},
                                                  {"XAUTHORITY", server_->cookieFile()},
                                                  {"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
        ASSERT_TRUE(waitFor([&] {
            return bus_->colormgr({"get-devices-by-kind", "display"}).find("xrandr-") !=
                   std::string::npos;
        })) << "xiccd made no device for DUMMY0";

        laptop_.installPrograms({"vexacolor"});
        laptop_.addPanel();
        laptop_.writeBeside("DisplayColorProfile.bin", vexa::recordgen::buildRecord({}));
        laptop_.registerDriver({"vexa-register-display"});
    }
    void TearDown() override {
        if (xiccd_ > 0) {
            ::kill(xiccd_, SIGTERM);
            ::waitpid(xiccd_, nullptr, 0);
        }
        if (client_ != nullptr) {
            XCloseDisplay(client_);
        }
    }

    static bool waitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 100; ++i) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // vexacolor as the service runs it: root, no display of its own.
    ProgramRun vexacolor(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = arguments;
        argv.insert(argv.begin(), laptop_.program("vexacolor").string());
        return vexa::testsupport::runProgram(
            argv,
            {{"VEXA_ROOT", laptop_.root().string()}, {"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}},
            {"DISPLAY", "XAUTHORITY"});
    }

    // What the simulated Intel panel receives for the same command, at the
    // X server's 16-bit scale.
    std::vector<int> expectedRamp(const std::vector<std::string>& command) {
        vexa::fixtures::SimulatedLaptop reference(
            temporary_.path() / ("reference-" + std::to_string(references_++)),
            vexa::testsupport::buildTree());
        reference.installPrograms({"vexacolor"});
        reference.addPanel();
        reference.writeBeside("DisplayColorProfile.bin", vexa::recordgen::buildRecord({}));
        reference.registerDriver();
        std::vector<std::string> argv = command;
        argv.insert(argv.begin(), reference.program("vexacolor").string());
        EXPECT_EQ(vexa::testsupport::runProgram(argv, {{"VEXA_ROOT", reference.root()}}).exitCode,
                  0);
        const auto bytes = vexa::testsupport::readFileBytes(
            reference.root() / "run/vexa/display-sim/intel/gamma-ramp.bin");
        std::vector<int> ramp;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            ramp.push_back(
                static_cast<int>(std::lround((bytes[i] | bytes[i + 1] << 8) * 65535.0 / 65280.0)));
        }
        return ramp;
    }

    vexa::testsupport::TemporaryFolder temporary_{"vexa-xiccd-stack"};
    std::optional<vexa::vexacolor::fixture::PrivateSystemBus> bus_;
    std::optional<vexa::displaytest::XorgServer> server_;
    Display* client_ = nullptr;
    pid_t xiccd_ = -1;
    int references_ = 0;
    vexa::fixtures::SimulatedLaptop laptop_{temporary_.path() / "laptop",
                                            vexa::testsupport::buildTree()};
};

TEST_F(XiccdStackTest, AnApplyWithoutADisplayReachesTheScreenThroughXiccd) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"adjust", "srgb", "--brightness", "0.3"},
          std::vector<std::string>{"adjust", "dci-p3", "--brightness", "0.1"}}) {
        SCOPED_TRACE(command[0]);
        const std::vector<int> expected = expectedRamp(command);
        ASSERT_EQ(expected.size(), 768u);
        ASSERT_GT(worstStep(crtcGamma(client_), expected), 2.0)
            << "the screen must change for the check to mean anything";
        const ProgramRun applied = vexacolor(command);
        ASSERT_EQ(applied.exitCode, 0) << applied.output();
        EXPECT_TRUE(waitFor([&] { return worstStep(crtcGamma(client_), expected) <= 1.0; }))
            << "DUMMY0's gamma is off by " << worstStep(crtcGamma(client_), expected) << "/255\n"
            << applied.output();
    }
    const ProgramRun backend = vexacolor({"backend"});
    EXPECT_NE(backend.output().find("owns the panel"), std::string::npos) << backend.output();
}

// Why the stack cannot run here, or nothing.
std::optional<std::string> missingPiece() {
    if (::geteuid() != 0) {
        return "colord runs as root in its own mount namespace: run as root";
    }
    for (const char* program : {"/usr/libexec/colord", "/usr/bin/xiccd", "/usr/bin/Xorg",
                                "/usr/lib/xorg/modules/drivers/dummy_drv.so"}) {
        if (::access(program, F_OK) != 0) {
            return std::string(program) +
                   " is missing (packages colord, xiccd, xserver-xorg-core, "
                   "xserver-xorg-video-dummy)";
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    if (const auto missing = missingPiece()) {
        std::printf("xiccd stack: skipped: %s\n", missing->c_str());
        return 77;
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::printf("xiccd stack: %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return result;
}
