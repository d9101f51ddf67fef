// The checks run inside the booted guest, on the real kernel's vkms card,
// with the system's own DRM backend, table translation and last-loaded
// record. One PASS or FAIL line per check, then "N passed, N failed"; the
// exit status is 0 only when every check passed.
//
//   kms-vm-guest CARD MODULE RAMP
//
// CARD is the card device, MODULE the vkms module file (unloaded and loaded
// again by the hot-unplug check), RAMP the control object's 768-entry ramp
// of the simulated laptop's sRGB correction (little-endian, full scale 65280).
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xf86drmMode.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "color_tables.h"
#include "drm_backend.h"
#include "last_loaded.h"
#include "scanout_rig.h"
#include "vendor_translation.h"

namespace {

using vexa::displays::ColorLoad;
using vexa::displays::DisplayColorBackend;
using vexa::displays::GammaRamp;
using vexa::kmsvm::ScanoutRig;

constexpr const char* kConnector = "Virtual-1";

int passed = 0, failed = 0;

void report(const std::string& check, const std::string& problem) {
    if (problem.empty()) {
        ++passed;
        std::printf("PASS %s\n", check.c_str());
    } else {
        ++failed;
        std::printf("FAIL %s: %s\n", check.c_str(), problem.c_str());
    }
    std::fflush(stdout);
}

ColorLoad gammaOnly(GammaRamp ramp) {
    return {std::nullopt, std::nullopt, std::move(ramp)};
}

// Where the captured row differs from LUT(level) by more than one code value
// in any channel; empty when it does not.
std::string pixelMismatch(const ScanoutRig& rig, const std::vector<std::uint32_t>& row,
                          const GammaRamp& lut) {
    int worst = 0;
    std::string where;
    for (std::size_t x = 0; x < row.size(); ++x) {
        const double level = rig.levelAt(x) / 255.0;
        for (int c = 0; c < 3; ++c) {
            const int expected =
                static_cast<int>(std::lround(vexa::displays::channelAt(lut, c, level) * 255.0));
            const int seen = static_cast<int>((row[x] >> (16 - 8 * c)) & 0xff);
            if (std::abs(seen - expected) > worst) {
                worst = std::abs(seen - expected);
                where = "column " + std::to_string(x) + " (level " +
                        std::to_string(rig.levelAt(x)) + ") channel " + "RGB"[c] + ": " +
                        std::to_string(seen) + " instead of " + std::to_string(expected);
            }
        }
    }
    return worst > 1 ? where : std::string();
}

std::string captureMismatch(ScanoutRig& rig, const GammaRamp& lut) {
    std::string error;
    const auto row = rig.capture(error);
    return row ? pixelMismatch(rig, *row, lut) : error;
}

std::string missing(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos ? std::string()
                                                : "\"" + part + "\" missing from: " + text;
}

// A child process that runs `steps` and answers through a pipe: its problem
// text (empty if none), while this process runs `meanwhile`. A child killed
// by a signal is a problem too.
std::string inChild(
    const std::function<std::string()>& steps, const std::function<void()>& meanwhile = [] {}) {
    int answer[2];
    if (pipe(answer) != 0) {
        return "no pipe";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(answer[0]);
        const std::string problem = steps();
        (void)!write(answer[1], problem.data(), problem.size());
        _exit(0);
    }
    ::close(answer[1]);
    meanwhile();
    std::string problem;
    char buffer[256];
    for (ssize_t n; (n = read(answer[0], buffer, sizeof buffer)) > 0;) {
        problem.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(answer[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        problem += " (the process died of signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return problem;
}

// One byte each way between this process and a child, to take turns.
struct Turns {
    int toChild[2], toParent[2];
    Turns() { (void)!(pipe(toChild) + pipe(toParent)); }
    static void pass(int fd) { (void)!write(fd, "x", 1); }
    static void await(int fd) {
        char c;
        (void)!read(fd, &c, 1);
    }
};

// The control object's ramp as the file holds it; empty if it is not one.
std::vector<std::uint16_t> readIntelRamp(const std::string& rampFile) {
    std::ifstream in(rampFile, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::uint16_t> ramp;
    for (std::size_t i = 0; bytes.size() == 768 * 2 && i < 768; ++i) {
        ramp.push_back(
            static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                       static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return ramp;
}

// The ramp at the output's table size, as the control object's shim loads it.
GammaRamp outputTable(const std::vector<std::uint16_t>& ramp768,
                      const DisplayColorBackend& backend) {
    return *vexa::displays::loadFromIntelRamp(ramp768.data(), backend.capabilities()).gamma;
}

int unloadModule(const char* name) {
    return syscall(SYS_delete_module, name, O_NONBLOCK) == 0 ? 0 : errno;
}

int loadModule(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int r = syscall(SYS_finit_module, fd, "", 0) == 0 ? 0 : errno;
    ::close(fd);
    return r;
}

// The card node appears from devtmpfs shortly after the module loads, and
// its connectors a little after the node: the display is shown again (as a
// display server does after a hotplug) once they are there, within 5 s.
std::string showAgain(ScanoutRig& rig, const std::string& card) {
    std::string problem;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (access(card.c_str(), F_OK) == 0) {
            problem = rig.show(card);
            if (problem.empty()) {
                return problem;
            }
            rig.close();
        } else {
            problem = card + " did not come back";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return problem;
}

// The guest's state between checks: the card, the frame the rig shows, the
// backend under test and the tables it loads.
struct Guest {
    std::string card, module;
    ScanoutRig rig;
    std::unique_ptr<DisplayColorBackend> backend;
    GammaRamp identity, srgb;
};

// The console as the kernel set it up (fbcon's mode), before any other
// program touched the card: what a console user runs the system on.
void checkConsole(const Guest& g, const std::vector<std::uint16_t>& ramp768) {
    std::string error;
    auto console = vexa::displays::openDrmBackend(g.card, kConnector, error);
    if (!console) {
        report("on the console's own mode the backend loads the sRGB table", error);
        return;
    }
    const GammaRamp srgb = outputTable(ramp768, *console);
    const auto loaded = console->load(gammaOnly(srgb));
    const auto state = loaded.ok ? console->readBack(error) : std::nullopt;
    report("on the console's own mode the backend loads the sRGB table",
           !loaded.ok             ? loaded.error
           : !state               ? error
           : state->gamma != srgb ? "it reads back another table"
                                  : "");
}

void checkOpening(Guest& g) {
    std::string error;
    g.backend = vexa::displays::openDrmBackend(g.card, kConnector, error);
    const auto caps = g.backend ? g.backend->capabilities() : vexa::displays::Capabilities{};
    report("the backend finds " + std::string(kConnector) +
               ", becomes DRM master and sees GAMMA_LUT (256) without DEGAMMA_LUT or CTM",
           !g.backend ? error
           : caps.gammaSize != 256 || caps.degammaSize != 0 || caps.matrix
               ? "capabilities " + std::to_string(caps.gammaSize) + "/" +
                     std::to_string(caps.degammaSize) + "/" + std::to_string(caps.matrix)
               : "");
    if (g.backend) {
        report("the backend holds no DRM master after opening the card", g.rig.takeMaster());
        g.rig.dropMaster();
    }
}

void checkPixels(Guest& g) {
    const auto identity = g.backend->load(gammaOnly(g.identity));
    report("identity through GAMMA_LUT (TEST_ONLY, then the commit): pixels equal the framebuffer",
           identity.ok ? captureMismatch(g.rig, g.identity) : identity.error);
    std::string error;
    const auto plain = g.rig.capture(error);
    report("negative control: with the identity loaded, the sRGB pixel check fails",
           !plain ? error
           : pixelMismatch(g.rig, *plain, g.srgb).empty()
               ? "the check passed without the sRGB table"
               : "");

    ::setenv("VEXA_ROOT", "/tmp/vexa-root", 1);
    const auto srgb = vexa::displays::loadAndRecord(*g.backend, gammaOnly(g.srgb));
    report(
        "sRGB correction of the simulated laptop's record: pixels equal LUT(ramp) within one "
        "code value",
        srgb.ok ? captureMismatch(g.rig, g.srgb) : srgb.error);

    const auto last = vexa::displays::readLastLoaded();
    const auto kernelLut = g.rig.gammaLut(error);
    report("the last-loaded record equals the kernel's GAMMA_LUT blob",
           !last        ? "no last-loaded record"
           : !kernelLut ? error
           : last->state.gamma != *kernelLut || *kernelLut != g.srgb
               ? "record, blob and the sRGB table differ: " +
                     vexa::displays::describeDifference(last->state,
                                                        {*kernelLut, std::nullopt, std::nullopt})
               : "");
}

void checkRefusals(Guest& g) {
    GammaRamp ragged = g.srgb;
    ragged.blue.pop_back();
    const struct {
        const char* what;
        GammaRamp ramp;
    } refusals[] = {{"an oversized LUT (1024 entries)", vexa::displays::linearRamp(1024)},
                    {"a malformed LUT (channels of different lengths)", ragged}};
    for (const auto& refusal : refusals) {
        const auto outcome = g.backend->load(gammaOnly(refusal.ramp));
        std::string error;
        const auto after = g.rig.gammaLut(error);
        const std::string unclear =
            missing(outcome.error, "does not have the output's 256 entries");
        report(std::string(refusal.what) + " is refused with a clear error; the sRGB LUT stays",
               outcome.ok         ? "it was loaded"
               : !unclear.empty() ? unclear
               : after != g.srgb  ? "the kernel's GAMMA_LUT changed"
                                  : captureMismatch(g.rig, g.srgb));
    }
    const std::string master = g.rig.takeMaster();
    for (const std::size_t bytes : {257 * sizeof(drm_color_lut), 256 * sizeof(drm_color_lut) + 2}) {
        const int answer = master.empty() ? g.rig.testGammaBlob(bytes) : 0;
        report("the kernel refuses a GAMMA_LUT blob of " + std::to_string(bytes) +
                   " bytes at TEST_ONLY (as the fake card does)",
               !master.empty()    ? master
               : answer != EINVAL ? std::string("answered ") + std::strerror(answer)
                                  : "");
    }
    g.rig.dropMaster();
}

// A second program while this one (standing in for a display server) holds
// master: a session user's tool with its own card descriptor.
void checkSecondProgram(Guest& g) {
    chmod(g.card.c_str(), 0666);
    const GammaRamp dim =
        vexa::displays::rampFromCurve(256, [](int, double x) { return 0.75 * x; });
    Turns turns;
    const std::string master = g.rig.takeMaster();
    std::string again;
    const std::string problem = inChild(
        [&] {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                return std::string("cannot become nobody");
            }
            std::string why;
            if (vexa::displays::openDrmBackend(g.card, kConnector, why) != nullptr) {
                return std::string("it opened the card while another program is master");
            }
            std::string problem = missing(why, "another program owns the display");
            Turns::pass(turns.toParent[1]);
            Turns::await(turns.toChild[0]);  // master dropped
            auto second = vexa::displays::openDrmBackend(g.card, kConnector, why);
            if (!second) {
                return problem + "; once free: " + why;
            }
            Turns::pass(turns.toParent[1]);
            Turns::await(turns.toChild[0]);  // master taken again
            const auto refused = second->load(gammaOnly(dim));
            if (refused.ok) {
                problem += "; it loaded while another program is master";
            } else if (problem.empty()) {
                problem = missing(refused.error, "another program owns the display");
            }
            Turns::pass(turns.toParent[1]);
            Turns::await(turns.toChild[0]);  // master dropped
            const auto loaded = second->load(gammaOnly(dim));
            return loaded.ok ? problem : problem + "; once master: " + loaded.error;
        },
        [&] {
            ::close(turns.toParent[1]);  // a child that ends early ends the turns
            Turns::await(turns.toParent[0]);
            g.rig.dropMaster();
            Turns::pass(turns.toChild[1]);
            Turns::await(turns.toParent[0]);
            again = g.rig.takeMaster();
            Turns::pass(turns.toChild[1]);
            Turns::await(turns.toParent[0]);
            g.rig.dropMaster();
            Turns::pass(turns.toChild[1]);
        });
    report(
        "a second program (not root) while another is master: \"another program owns the "
        "display\", then it applies once it can be master",
        !master.empty()    ? master
        : !again.empty()   ? again
        : !problem.empty() ? problem
                           : captureMismatch(g.rig, dim));
}

// The kernel refuses the atomic interface to a process whose name starts
// with X (taken for an X server with broken atomic support).
void checkLegacyFallback(Guest& g) {
    const GammaRamp warm = vexa::displays::rampFromCurve(
        256, [](int channel, double x) { return x * (1 - 0.15 * channel); });
    const std::string problem = inChild([&] {
        prctl(PR_SET_NAME, "Xlegacy-gamma");
        std::string why;
        auto legacy = vexa::displays::openDrmBackend(g.card, kConnector, why);
        if (!legacy) {
            return why;
        }
        if (legacy->capabilities().gammaSize != 256) {
            return "legacy gamma size " + std::to_string(legacy->capabilities().gammaSize);
        }
        const auto loaded = legacy->load(gammaOnly(warm));
        if (!loaded.ok) {
            return loaded.error;
        }
        const auto state = legacy->readBack(why);
        return !state                 ? why
               : state->gamma != warm ? std::string("the legacy read-back differs")
                                      : "";
    });
    std::string error;
    const auto kernelLut = g.rig.gammaLut(error);
    report("atomic refused: the backend falls back to the legacy gamma table",
           !problem.empty()     ? problem
           : !kernelLut         ? error
           : *kernelLut != warm ? "the kernel's GAMMA_LUT does not hold the legacy table"
                                : captureMismatch(g.rig, warm));

    // The legacy read answers with the table of the last legacy write; what
    // an atomic commit loaded since is in GAMMA_LUT.
    const auto loaded = g.backend->load(gammaOnly(g.srgb));
    const std::string readBack = inChild([&] {
        prctl(PR_SET_NAME, "Xlegacy-read");
        std::string why;
        auto legacy = vexa::displays::openDrmBackend(g.card, kConnector, why);
        const auto state = legacy ? legacy->readBack(why) : std::nullopt;
        return !state                   ? why
               : state->gamma != g.srgb ? std::string(
                                              "it reads back another table than the "
                                              "one in effect")
                                        : "";
    });
    report("without the atomic interface the read-back shows a later atomic commit",
           !loaded.ok ? loaded.error : readBack);
}

// Hot-unplug: vkms goes while the backend object lives on, and comes back.
void checkHotUnplug(Guest& g) {
    g.rig.close();
    const int unloaded = unloadModule("vkms");
    const auto lost = g.backend->load(gammaOnly(g.srgb));
    report("vkms unloaded: the backend reports the lost device",
           unloaded != 0 ? std::string("rmmod vkms: ") + std::strerror(unloaded)
           : lost.ok     ? "the load succeeded"
                         : missing(lost.error, "has gone"));
    const int reloaded = loadModule(g.module);
    const std::string relit = reloaded != 0 ? std::string("insmod vkms: ") + std::strerror(reloaded)
                                            : showAgain(g.rig, g.card);
    const auto recovered = relit.empty() ? g.backend->load(gammaOnly(g.srgb))
                                         : vexa::displays::Outcome::failure(relit);
    report("vkms loaded again: the next apply recovers",
           recovered.ok ? captureMismatch(g.rig, g.srgb) : recovered.error);
}

int summary(std::chrono::steady_clock::time_point start) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d passed, %d failed (guest checks took %.1f s)\n", passed, failed, seconds);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kms-vm-guest CARD MODULE RAMP\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    signal(SIGPIPE, SIG_IGN);
    Guest g;
    g.card = argv[1];
    g.module = argv[2];

    const std::vector<std::uint16_t> ramp768 = readIntelRamp(argv[3]);
    if (ramp768.empty()) {
        report("the sRGB correction of the simulated laptop's record",
               std::string(argv[3]) + " does not hold a 768-entry ramp");
        return summary(start);
    }
    checkConsole(g, ramp768);

    const std::string shown = g.rig.show(g.card);
    report("a grey ramp is scanned out on " + std::string(kConnector) + " with writeback", shown);
    if (!shown.empty()) {
        return summary(start);
    }
    checkOpening(g);
    if (!g.backend) {
        return summary(start);
    }
    g.identity = vexa::displays::linearRamp(g.backend->capabilities().gammaSize);
    g.srgb = outputTable(ramp768, *g.backend);

    checkPixels(g);
    checkRefusals(g);
    checkSecondProgram(g);
    checkLegacyFallback(g);
    checkHotUnplug(g);
    return summary(start);
}
