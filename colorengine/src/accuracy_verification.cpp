#include <bit>
#include <stdexcept>

#include "accuracy_report.h"
#include "accuracy_svg.h"
#include "calibration_record.h"
#include "vexhue_accuracy_report.h"
#include "vexhue_record_check.h"
#include "visual_parameters.h"

namespace vexhue {
namespace {

// The service's visual-mode profiles carry bit 15 as their visual flag.
constexpr std::uint16_t kVisualFlag = 0x8000;

bool isKnownMode(std::uint16_t mode) {
    return std::popcount(mode) == 1 && mode <= SmpteC;
}

}  // namespace

AccuracyDocuments makeAccuracyReport(const AccuracyRequest& request) {
    AccuracyDocuments documents;
    if (!isKnownMode(request.mode)) {
        documents.status = AccuracyStatus::UnknownMode;
        return documents;
    }
    // The record SetColor would apply from, checked as the engine checks it.
    const RecordCheck check = checkRecords(request.panelWeek, request.panelYear, request.model);
    const bool golden = check.calibration != RecordState::Usable;
    if (golden && check.golden != RecordState::Usable) {
        documents.status = AccuracyStatus::NoUsableRecord;
        return documents;
    }
    documents.recordPath = golden ? check.goldenPath : check.calibrationPath;
    const auto bytes = readCalibrationFile(documents.recordPath);
    const CalibrationRecord record(bytes ? std::span<const std::uint8_t>(*bytes)
                                         : std::span<const std::uint8_t>());
    if (!bytes || !checkRecordCrc(record)) {
        documents.status = AccuracyStatus::NoUsableRecord;  // changed since it was checked
        return documents;
    }
    // The golden fallback applies the mode without parameters.
    std::optional<EngineColorParameter> params;
    if (request.visual && !golden) {
        params = convertParameters(*request.visual, true);
    }
    std::optional<AccuracyReport> report;
    try {
        report = buildAccuracyReport(record, request.mode, params ? &*params : nullptr,
                                     params ? kVisualFlag : 0);
    } catch (const std::logic_error&) {
        // The engine's fit cannot be made from these measurements ("Can't
        // invert matrix"): applying the mode would fail the same way.
    }
    if (!report) {
        documents.status = AccuracyStatus::ModeNotSupported;
        return documents;
    }
    report->recordPath = documents.recordPath;
    report->goldenRecord = golden;
    report->parametersIgnored = request.visual && golden;
    documents.status = AccuracyStatus::Made;
    documents.meetsThresholds = report->meetsThresholds();
    documents.meanDeltaEAfter = report->after.mean;
    documents.maxDeltaEAfter = report->after.max;
    documents.document =
        request.format == AccuracyFormat::Text
            ? accuracyReportText(*report)
            : accuracyReportJson(*report, request.format == AccuracyFormat::CompactJson);
    if (request.drawSvg) {
        documents.svg = accuracyReportSvg(*report);
    }
    return documents;
}

}  // namespace vexhue
