/*
 * Turns the colour service's JSON report into one line of text and builds the argument list for
 * drawing the full report. describeAccuracy settles the statuses that carry no report first, and
 * for the others passes the JSON to parseAccuracySummary, whose figures it formats.
 * fullReportCommand works from the query alone and needs no earlier reply. No function here keeps
 * state between calls.
 */
#include "accuracy_summary.h"

#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace vexa::settings {

namespace {

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The shortest text that vexacolor reads back as the same float.
std::string optionValue(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<float>(value)).ptr;
    return std::string(text, end);
}

}  // namespace

std::optional<AccuracySummary> parseAccuracySummary(std::string_view json) {
    // With exceptions switched off, malformed or empty text gives a discarded value. The try block
    // below is for the other case, valid JSON of the wrong shape, where at() and get() throw.
    const auto report = nlohmann::json::parse(json, nullptr, false);
    if (report.is_discarded()) {
        return std::nullopt;
    }
    try {
        AccuracySummary summary;
        const auto& after = report.at("deltaE2000").at("after");
        summary.meanDeltaE = after.at("mean").get<double>();
        summary.maxDeltaE = after.at("max").get<double>();
        summary.targetCoverageXy =
            report.at("gamut").at("coverageOfTarget").at("corrected").at("xyPercent").get<double>();
        summary.meetsThresholds = report.at("meetsThresholds").get<bool>();
        summary.golden = report.at("record").at("golden").get<bool>();
        return summary;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string describeAccuracy(const ColorModeInfo& mode, std::int32_t status,
                             std::string_view json) {
    const std::string name = mode.name;
    switch (status) {
        case 1:
            return name + ": the calibration record does not support this mode.";
        case 2:
            return name + ": the service does not know this mode.";
        case 3:
            return name + ": no usable calibration or golden record to predict from.";
        // Both statuses go on to the same JSON reading and give the same sentence; nothing in the
        // text tells them apart.
        case 0:
        case 4:
            break;
        default:
            return name + ": the service gave no report (reply " + std::to_string(status) + ").";
    }
    const auto summary = parseAccuracySummary(json);
    if (!summary) {
        return name + ": the service's report cannot be read.";
    }
    // The verdict is the report's own flag, not a comparison made here, and the limits in the text
    // are fixed words. A mean of 2.004 prints as 2.00 whatever the flag says.
    return name + " after correction: mean ΔE2000 " + fixed(summary->meanDeltaE, 2) + ", max " +
           fixed(summary->maxDeltaE, 2) + "; covers " + fixed(summary->targetCoverageXy, 1) +
           " % of the target gamut (CIE 1931 xy)" +
           (summary->golden ? ", predicted from the model's golden record" : "") + ". " +
           (summary->meetsThresholds ? "Meets" : "Misses") + " the thresholds (mean ≤ 2, max ≤ 5).";
}

std::vector<std::string> fullReportCommand(const std::string& vexacolor, const AccuracyQuery& query,
                                           const std::string& svgPath) {
    std::vector<std::string> argv = {vexacolor, "verify", std::to_string(query.mode), "--svg",
                                     svgPath};
    if (query.visual) {
        constexpr struct {
            Parameter parameter;
            const char* option;
        } kOptions[] = {
            {Parameter::Brightness, "--brightness"}, {Parameter::Contrast, "--contrast"},
            {Parameter::Gamma, "--gamma"},           {Parameter::Red, "--red"},
            {Parameter::Green, "--green"},           {Parameter::Blue, "--blue"},
        };
        for (const auto& [parameter, option] : kOptions) {
            argv.insert(argv.end(), {option, optionValue(query.visual->get(parameter))});
        }
        // The temperature is an integer field, so it skips optionValue and goes out in plain
        // digits, such as 6500.
        argv.insert(argv.end(), {"--temperature", std::to_string(query.visual->temperature)});
    }
    return argv;
}

}  // namespace vexa::settings
