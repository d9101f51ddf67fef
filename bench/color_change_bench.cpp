// A colour change and an ICC profile publication through the colour engine's
// exports, on the simulated panel with the system root on disk (EnableICC a
// second time with the root on tmpfs), against LittleCMS 2 doing the
// equivalent work in the same run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_sandbox.h"
#include "lcms_reference.h"
#include "vexgpu.h"
#include "vexhue.h"

namespace {

using namespace vexa::bench;

constexpr int kColorChanges = 2000;
constexpr int kReferenceTransforms = 300;
constexpr int kProfiles = 150;
constexpr std::uint16_t kSrgb = 2;
constexpr std::uint16_t kDciP3D65 = 4;
constexpr std::uint16_t kVisualMode = 0x8000;

bool check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "color_change_bench: %s failed\n", what);
    }
    return ok;
}

// EnableICC against LittleCMS saving the equivalent profile, both into the
// system root at `root`.
void reportEnableIcc(const std::string& figure, const std::string& root,
                     const std::string& target) {
    ::setenv("VEXA_ROOT", root.c_str(), 1);
    const std::string colorFolder = root + "/usr/local/share/color/icc/";
    const double saved = medianMicroseconds(
        kProfiles, [&] { saveReferenceProfile(colorFolder + "Reference_sRGB.icc"); });
    // Two modes in turn: each call writes another profile and makes it the
    // panel's default, so that no call finds its work already done.
    int call = 0;
    const double published = medianMicroseconds(kProfiles, [&] {
        EnableICC(kPanelWeek, kPanelYear, call++ % 2 == 0 ? kSrgb : kDciP3D65, "Bench");
    });
    report(figure, published, "LittleCMS v4 profile saved", saved, "us", target);
}

// Where a SetColor's time goes, each step of its Intel path on its own: the
// adapter's two exports it calls (InitialGraphic, then SetCustom with a
// sample correction) and, as the difference, the engine's own work.
bool reportSetColorSteps(double reference) {
    constexpr float transform[12] = {0.9f,  0.05f, 0.05f, 0.02f, 0.95f, 0.03f,
                                     0.01f, 0.04f, 0.95f, 0.0f,  0.0f,  0.0f};
    constexpr float gamma[3] = {2.2f, 2.2f, 2.2f};
    constexpr std::uint8_t intelRamp = 2;
    if (!check(InitialGraphic() == intelRamp, "InitialGraphic") ||
        !check(SetCustom(intelRamp, transform, gamma, kSrgb, nullptr) == 1, "SetCustom")) {
        return false;
    }
    const double initial = medianMicroseconds(kColorChanges, [] { InitialGraphic(); });
    const double custom = medianMicroseconds(
        kColorChanges, [&] { SetCustom(intelRamp, transform, gamma, kSrgb, nullptr); });
    const char* const lcms = "LittleCMS transform + 256/channel";
    report("  InitialGraphic p50", initial, lcms, reference, "us", "information");
    report("  SetCustom p50", custom, lcms, reference, "us", "information");
    return true;
}

int measure(const std::filesystem::path&) {
    // The engine's messages go to standard output; the figures to standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    VisualModeColorParameter parameters{0.55f, 0.5f, 2.4f, 0.45f, 0.45f, 0.45f, 5000};
    const auto setColor = [&](std::uint16_t flag) {
        return SetColor(kPanelWeek, kPanelYear, kSrgb, L"Vexa Book 14", flag, &parameters);
    };
    if (!check(setColor(0) == 0 && setColor(kVisualMode) == 0, "SetColor") ||
        !check(EnableWCS() == 0, "EnableWCS") ||
        !check(EnableICC(kPanelWeek, kPanelYear, kSrgb, "Bench") == 0, "EnableICC")) {
        return 1;
    }
    const double reference =
        medianMicroseconds(kReferenceTransforms, [] { buildReferenceTransform(); });
    const double flagZero = medianMicroseconds(kColorChanges, [&] { setColor(0); });
    const double visual = medianMicroseconds(kColorChanges, [&] { setColor(kVisualMode); });
    report("SetColor p50, flag 0", flagZero, "LittleCMS transform + 256/channel", reference, "us",
           "<= 0.05");
    report("SetColor p50, visual mode", visual, "LittleCMS transform + 256/channel", reference,
           "us", "<= 0.05");
    if (!reportSetColorSteps(reference)) {
        return 1;
    }

    reportEnableIcc("EnableICC p50", std::getenv("VEXA_ROOT"), "<= 1.20");

    // The same on a root in memory: what the durable write costs on this disk
    // is the difference (the profile and the store still sync; tmpfs makes
    // that free).
    const std::filesystem::path memoryRoot =
        std::filesystem::path("/dev/shm") / ("vexa-bench-" + std::to_string(::getpid()));
    std::filesystem::copy(
        std::getenv("VEXA_ROOT"), memoryRoot,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    reportEnableIcc("EnableICC p50, root on tmpfs", memoryRoot.string(), "information");
    std::filesystem::remove_all(memoryRoot);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return runInSandbox(argc, argv, {}, measure);
}
