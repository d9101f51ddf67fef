// The pipe's colour-accuracy report: what a colour mode achieves on this
// panel, for the settings application. It only reads (the calibration and
// golden records, the panel's EDID, the model name) and changes nothing.
#include <cstring>

#include "color_controller.h"
#include "pipe_server.h"
#include "service_log.h"
#include "vexhue_accuracy_report.h"

namespace brenwick {
namespace {

using tinto::LogLevel;
using tinto::writeServiceLog;

// The reply's status item, as vexacolor verify's exit status.
std::int32_t replyStatus(const vexhue::AccuracyDocuments& report) {
    switch (report.status) {
        case vexhue::AccuracyStatus::Made:
            return report.meetsThresholds ? 0 : 4;
        case vexhue::AccuracyStatus::ModeNotSupported:
            return 1;
        case vexhue::AccuracyStatus::UnknownMode:
            return 2;
        case vexhue::AccuracyStatus::NoUsableRecord:
            break;
    }
    return 3;
}

// The engine's narrowing of the model name: the low byte of every character.
std::string narrowModelName(const std::wstring& wide) {
    std::string text;
    for (const wchar_t c : wide) {
        text.push_back(static_cast<char>(static_cast<std::uint32_t>(c) & 0xFF));
    }
    return text;
}

}  // namespace

// Arguments: the support profile (its low 16 bits the colour-mode code) and,
// for the mode with visual-mode parameters, the 28-byte record. Reply: the
// status, then the report's JSON on one line when it was made.
std::optional<std::vector<std::uint8_t>> BwClientCommandProcessor::get_color_accuracy_report(
    const BwRequest& request) {
    std::uint32_t supportProfile = 0;
    if (!request.argumentStarts.empty()) {
        const auto bytes = request.Argument(0);
        std::memcpy(&supportProfile, bytes.data(), std::min(bytes.size(), sizeof supportProfile));
    }
    vexhue::AccuracyRequest accuracy;
    accuracy.mode = static_cast<std::uint16_t>(supportProfile & 0xFFFF);
    accuracy.format = vexhue::AccuracyFormat::CompactJson;
    if (request.argumentStarts.size() > 1 && request.ArgumentLength(1) > 0) {
        VisualModeColorParameter parameters{};
        const auto bytes = request.Argument(1);
        std::memcpy(&parameters, bytes.data(), std::min(bytes.size(), sizeof parameters));
        accuracy.visual = parameters;
    }

    tinto::ColorController controller;
    controller.ReadModelName();
    controller.ReadPanelDatefromEDID();
    controller.ReleaseWMI();
    accuracy.panelWeek = controller.pPanelDateFromEDID[0];
    accuracy.panelYear = controller.pPanelDateFromEDID[1];
    accuracy.model = narrowModelName(controller.modelName);

    const vexhue::AccuracyDocuments report = vexhue::makeAccuracyReport(accuracy);
    const std::int32_t status = replyStatus(report);
    writeServiceLog(LogLevel::Info,
                    L"brenwick::BwClientCommandProcessor::get_color_accuracy_report",
                    L"Color accuracy report: mode=%u, result=%d", accuracy.mode, status);
    if (report.status != vexhue::AccuracyStatus::Made) {
        return BuildReply({{sizeof status, &status}});
    }
    return BuildReply(
        {{sizeof status, &status},
         {static_cast<std::uint32_t>(report.document.size()), report.document.data()}});
}

}  // namespace brenwick
