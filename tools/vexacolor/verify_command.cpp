/*
 * Predicts how accurately a colour mode would be shown and turns the result into output and an
 * exit code. The library makes the report first, and a status other than Made ends the command
 * with a message before anything is printed or written. Otherwise the report goes to standard
 * output, then the drawing to its file if one was asked for. The verdict on the thresholds decides
 * the exit code last.
 */
#include "verify_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "files/atomic_file.h"
#include "process/standard_output.h"

namespace vexa::vexacolor {
namespace {

bool writeSvg(const std::string& path, const std::string& svg) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(svg.data());
    if (vexa::replaceFileAtomically(path, std::span(bytes, svg.size()), 0644)) {
        return true;
    }
    // errno still has to hold the reason from the failed replacement, so no other call may come
    // between the two.
    std::fprintf(stderr, "vexacolor: cannot write %s: %s; no file was written\n", path.c_str(),
                 std::strerror(errno));
    return false;
}

}  // namespace

int verifyColorMode(vexhue::AccuracyRequest request, bool json, const std::string& svgPath) {
    request.format = json ? vexhue::AccuracyFormat::Json : vexhue::AccuracyFormat::Text;
    request.drawSvg = !svgPath.empty();
    // The lambda limits the redirection to the engine's work. Its guard ends on return, so
    // standard output is restored before the report is printed below.
    const vexhue::AccuracyDocuments report = [&] {
        // The engine's own lines (an unreadable record's "QQQQQQ") go to
        // standard error, so that standard output holds the report alone.
        const vexa::process::StandardOutputToStandardError engineLines;
        return vexhue::makeAccuracyReport(request);
    }();
    switch (report.status) {
        case vexhue::AccuracyStatus::UnknownMode:
            std::fprintf(stderr,
                         "vexacolor: verify knows the colour modes adobe-rgb (1), srgb (2), "
                         "dci-p3-d65 (4), dci-p3 (8), rec709 (16) and smpte-c (32), not %u\n",
                         request.mode);
            return 2;
        case vexhue::AccuracyStatus::NoUsableRecord:
            std::fprintf(stderr,
                         "vexacolor: no usable calibration record for this panel and no usable "
                         "golden record for model %s beside the program: nothing to predict "
                         "from\n",
                         request.model.c_str());
            return kExitNoRecord;
        case vexhue::AccuracyStatus::ModeNotSupported:
            std::fprintf(stderr,
                         "vexacolor: %s does not support colour mode %u (the mode is not "
                         "listed, or its measurements cannot give the mode's correction); choose "
                         "one of the modes it supports\n",
                         report.recordPath.c_str(), request.mode);
            return 1;
        case vexhue::AccuracyStatus::Made:
            break;
    }
    std::fputs(report.document.c_str(), stdout);
    std::fflush(stdout);
    // The report is already out when the drawing fails, and the failure takes precedence over the
    // verdict: 1 is returned even if the thresholds are met.
    if (request.drawSvg && !writeSvg(svgPath, report.svg)) {
        return 1;
    }
    return report.meetsThresholds ? 0 : kExitMissesThresholds;
}

}  // namespace vexa::vexacolor
