// `vexacolor apply srgb` on X11 against `xrandr --output DUMMY0 --gamma
// 1:1:1`, the tool a user would reach for instead, on the same output of one
// Xorg with the dummy driver: a simulated laptop whose internal panel is that
// output (its EDID on DUMMY0), the real display shims registered and
// display.conf choosing X11. The two run in turns, A B A B; each run is
// measured by a small helper (wall time, user + system time and peak
// resident set from wait4), and the figures are the medians.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
// clang-format on
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_sandbox.h"
#include "fixtures/simulated_laptop.h"
#include "program_run.h"
#include "temporary_folder.h"
#include "xorg_server.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa::bench;

constexpr int kPairs = 21;
constexpr int kWarmUpPairs = 3;
constexpr const char* kXrandr = "/usr/bin/xrandr";

struct Usage {
    double wallMs = 0;
    double cpuMs = 0;
    double peakKiB = 0;
};

// One run through the helper; false when the program failed.
bool measureRun(const fs::path& helper, const std::vector<std::string>& program,
                const std::map<std::string, std::string>& environment, Usage& usage) {
    std::vector<std::string> argv = {helper.string()};
    argv.insert(argv.end(), program.begin(), program.end());
    const vexa::testsupport::ProgramRun run = vexa::testsupport::runProgram(argv, environment);
    std::istringstream figures(run.out);
    return run.exitCode == 0 && (figures >> usage.peakKiB >> usage.wallMs >> usage.cpuMs);
}

// The panel's EDID on the server's first output, where the X11 backend
// looks for it; and that output's gamma, to check what each run left.
class XClient {
  public:
    explicit XClient(const vexa::displaytest::XorgServer& server) {
        ::setenv("XAUTHORITY", server.cookieFile().c_str(), 1);
        display_ = XOpenDisplay(server.name().c_str());
        ::unsetenv("XAUTHORITY");
        if (display_ == nullptr) {
            throw std::runtime_error("cannot connect to " + server.name());
        }
        resources_ = XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
    }
    ~XClient() {
        XRRFreeScreenResources(resources_);
        XCloseDisplay(display_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    void setEdid(const std::vector<std::uint8_t>& edid) {
        const Atom atom = XInternAtom(display_, RR_PROPERTY_RANDR_EDID, False);
        XRRChangeOutputProperty(display_, resources_->outputs[0], atom, XA_INTEGER, 8,
                                PropModeReplace, edid.data(), static_cast<int>(edid.size()));
        XSync(display_, False);
    }

    // Whether the first output's gamma is the identity (i × 257).
    bool gammaIsIdentity() {
        XRROutputInfo* info = XRRGetOutputInfo(display_, resources_, resources_->outputs[0]);
        XRRCrtcGamma* gamma = XRRGetCrtcGamma(display_, info->crtc);
        bool identity = gamma != nullptr && gamma->size > 1;
        for (int i = 0; identity && i < gamma->size; ++i) {
            const long expected = std::lround(i * 65535.0 / (gamma->size - 1));
            identity = std::labs(gamma->green[i] - expected) <= 1;
        }
        if (gamma != nullptr) {
            XRRFreeGamma(gamma);
        }
        XRRFreeOutputInfo(info);
        return identity;
    }

  private:
    Display* display_ = nullptr;
    XRRScreenResources* resources_ = nullptr;
};

double medianOf(const std::vector<Usage>& runs, double Usage::*figure) {
    std::vector<double> values;
    for (const Usage& run : runs) {
        values.push_back(run.*figure);
    }
    return median(std::move(values));
}

// With --hold, the sandbox is set up as for the measurement and kept until
// standard input ends, for profiling the apply by hand: prints the
// environment and the command line of the apply.
bool holdForProfiling = false;

void printForProfiling(const std::map<std::string, std::string>& environment,
                       const std::vector<std::string>& apply) {
    for (const auto& [name, value] : environment) {
        std::printf("%s=%s ", name.c_str(), value.c_str());
    }
    for (const std::string& word : apply) {
        std::printf("%s ", word.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
    for (int c; (c = std::getchar()) != EOF;) {
    }
}

int measure(const fs::path& benchFolder) {
    if (::access(kXrandr, X_OK) != 0 || ::system("command -v Xorg >/dev/null") != 0) {
        std::fprintf(stderr,
                     "xrandr_apply_bench: skipped: needs Xorg and %s "
                     "(x11-xserver-utils)\n",
                     kXrandr);
        return 0;
    }
    vexa::testsupport::TemporaryFolder folder("vexa-xrandr-bench");
    fs::create_directories(folder.path() / "x");
    vexa::displaytest::XorgServer server(folder.path() / "x");
    XClient client(server);
    vexa::fixtures::EdidFields panel;
    panel.week = kPanelWeek;
    panel.year = kPanelYear;
    client.setEdid(vexa::fixtures::buildEdid(panel));

    const fs::path build = vexa::testsupport::buildTree();  // VEXA_BUILD_DIR, or this one
    const vexa::fixtures::SimulatedLaptop laptop(folder.path() / "laptop", build);
    laptop.installPrograms({"vexacolor"});
    laptop.addCalibratedPanel(kPanelWeek, kPanelYear);
    laptop.registerDriver({"vexa-register-display"});
    fs::create_directories(laptop.root() / "etc/vexa");
    std::ofstream(laptop.root() / "etc/vexa/display.conf") << "backend = x11\n";

    const std::map<std::string, std::string> environment = {{"VEXA_ROOT", laptop.root().string()},
                                                            {"DISPLAY", server.name()},
                                                            {"XAUTHORITY", server.cookieFile()}};
    const fs::path helper = benchFolder / "vexa-bench-peak-memory";
    const std::vector<std::string> apply = {laptop.program("vexacolor").string(), "apply", "srgb"};
    const std::vector<std::string> xrandr = {kXrandr, "--output", "DUMMY0", "--gamma", "1:1:1"};

    if (holdForProfiling) {
        printForProfiling(environment, apply);
        return 0;
    }
    std::vector<Usage> ours, theirs;
    for (int pair = 0; pair < kWarmUpPairs + kPairs; ++pair) {
        Usage a, b;
        if (!measureRun(helper, apply, environment, a)) {
            std::fprintf(stderr, "xrandr_apply_bench: vexacolor apply srgb failed\n");
            return 1;
        }
        if (client.gammaIsIdentity()) {
            std::fprintf(stderr, "xrandr_apply_bench: vexacolor apply srgb left the identity\n");
            return 1;
        }
        if (!measureRun(helper, xrandr, environment, b) || !client.gammaIsIdentity()) {
            std::fprintf(stderr, "xrandr_apply_bench: xrandr --gamma 1:1:1 failed\n");
            return 1;
        }
        if (pair >= kWarmUpPairs) {
            ours.push_back(a);
            theirs.push_back(b);
        }
    }
    std::fprintf(stderr,
                 "%d pairs, interleaved, on output DUMMY0 of Xorg %s (dummy driver), "
                 "display.conf backend = x11\n",
                 kPairs, server.name().c_str());
    report("vexacolor apply srgb wall p50", medianOf(ours, &Usage::wallMs),
           "xrandr --gamma 1:1:1 wall p50", medianOf(theirs, &Usage::wallMs), "ms", "<= 1.00");
    report("vexacolor apply srgb CPU p50", medianOf(ours, &Usage::cpuMs),
           "xrandr --gamma 1:1:1 CPU p50", medianOf(theirs, &Usage::cpuMs), "ms", "<= 1.20");
    report("vexacolor apply srgb peak RSS p50", medianOf(ours, &Usage::peakKiB),
           "xrandr --gamma 1:1:1 peak RSS p50", medianOf(theirs, &Usage::peakKiB), "KiB",
           "<= 1.50");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    holdForProfiling = argc == 2 && std::string(argv[1]) == "--hold";
    return runInBuildTree("xrandr_apply_bench", measure);
}
