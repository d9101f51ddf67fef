// The colour-accuracy report of a colour mode, for tools and the service:
// what the panel shows for test colours without and with the correction the
// engine would load, predicted from the record the engine would use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vexhue.h"

namespace vexhue {

// The document a report is made as (besides its SVG).
enum class AccuracyFormat {
    Text,         // the aligned table
    Json,         // indented
    CompactJson,  // on one line
};

struct AccuracyRequest {
    std::int32_t panelWeek = 0;
    std::int32_t panelYear = 0;
    std::string model;  // the golden record's name suffix
    std::uint16_t mode = 0;
    // The service's visual-mode record: the mode applied with it, as SetColor
    // with a non-zero visual flag applies it. Nothing: the mode alone.
    std::optional<VisualModeColorParameter> visual;
    AccuracyFormat format = AccuracyFormat::Text;
    bool drawSvg = false;
};

enum class AccuracyStatus {
    Made,            // the report, below
    UnknownMode,     // not one of the six colour-mode codes
    NoUsableRecord,  // neither the calibration record nor the golden record is usable
    // The record does not list the mode, or its measurements cannot give the
    // mode's correction (the engine's fit fails).
    ModeNotSupported,
};

struct AccuracyDocuments {
    AccuracyStatus status = AccuracyStatus::NoUsableRecord;
    std::string recordPath;        // the record the report was predicted from
    bool meetsThresholds = false;  // corrected mean dE2000 <= 2 and max <= 5
    double meanDeltaEAfter = 0;
    double maxDeltaEAfter = 0;
    std::string document;  // in the requested format
    std::string svg;       // when drawSvg
};

// The report from the panel's calibration record when it is usable for this
// panel, else from the model's golden record (which the engine applies
// without visual-mode parameters).
AccuracyDocuments makeAccuracyReport(const AccuracyRequest& request);

}  // namespace vexhue
