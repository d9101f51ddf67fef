// The colour-accuracy report of a mode as vexacolor verify --json --svg makes
// it (the record read, the prediction, the JSON and the SVG, in memory; the
// table instead of the JSON costs less) against creating the
// same mode's ICC profile as EnableICC creates it (the record read, the
// profile built, validated and written into the colour directory), in the
// same run, on the Intel and the NVIDIA path. For information also against
// the profile built and validated without its file.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench_sandbox.h"
#include "calibration_record.h"
#include "icc_mode_content.h"
#include "icc_profile.h"
#include "records/record_builder.h"
#include "vexhue_accuracy_report.h"

namespace {

using namespace vexa::bench;

constexpr int kRuns = 400;
constexpr std::uint8_t kSrgb = 2;

// The profile EnableICC creates for the mode, written to `path`, or only
// built and validated when `path` is empty.
void createIccProfile(const std::string& path) {
    const auto bytes = vexhue::readCalibrationFile(vexhue::calibrationFilePath());
    const vexhue::CalibrationRecord record(*bytes);
    const auto primaries = vexhue::iccProfilePrimaries(record, kSrgb);
    const auto gamma = vexhue::iccProfileGamma(kSrgb);
    if (!path.empty()) {
        vexhue::writeIccProfile(path, "Bench_sRGB", "Copyright", primaries, gamma);
        return;
    }
    vexhue::validateIccProfile(
        vexhue::buildIccProfile("Bench_sRGB", "Copyright", primaries, gamma, std::time(nullptr)));
}

bool compare(const std::string& figure, const vexhue::AccuracyRequest& request,
             const std::string& profilePath) {
    if (vexhue::makeAccuracyReport(request).status != vexhue::AccuracyStatus::Made) {
        std::fprintf(stderr, "accuracy_report_bench: no report for %s\n", figure.c_str());
        return false;
    }
    const double created = medianMicroseconds(kRuns, [&] { createIccProfile(profilePath); });
    const double built = medianMicroseconds(kRuns, [] { createIccProfile(""); });
    const double made = medianMicroseconds(kRuns, [&] { vexhue::makeAccuracyReport(request); });
    report(figure, made, "ICC profile of the mode created", created, "us", "<= 2.00");
    report(figure, made, "the profile only built and validated", built, "us", "for information");
    return true;
}

int measure(const std::filesystem::path& folder) {
    const std::filesystem::path colorFolder = folder / "root/usr/local/share/color/icc";
    std::filesystem::create_directories(colorFolder);
    const std::string profilePath = (colorFolder / "Bench_sRGB.icc").string();
    vexhue::AccuracyRequest request;
    request.panelWeek = kPanelWeek;
    request.panelYear = kPanelYear;
    request.mode = kSrgb;
    // The largest report: JSON and the SVG (vexacolor verify srgb --json --svg).
    request.format = vexhue::AccuracyFormat::Json;
    request.drawSvg = true;
    if (!compare("verify srgb p50, Intel path", request, profilePath)) {
        return 1;
    }
    // The NVIDIA path: a 1024-entry record, its tables and the matrix, and
    // the mode with visual-mode parameters (the matrix fitted).
    vexa::recordgen::RecordFields nvidia;
    nvidia.tableLength = 1024;
    nvidia.panelWeek = kPanelWeek;
    nvidia.panelYear = kPanelYear;
    if (!vexa::recordgen::writeFileAtomically((folder / "bin" / "DisplayColorProfile.bin").string(),
                                              vexa::recordgen::buildRecord(nvidia))) {
        return 1;
    }
    request.visual = VisualModeColorParameter{0.5f, 0.5f, 2.4f, 0.5f, 0.5f, 0.5f, 5000};
    return compare("verify srgb p50, NVIDIA path, visual mode", request, profilePath) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return runInSandbox(argc, argv, {}, measure);
}
