#include "accuracy_report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <numeric>

#include "color_transform.h"
#include "mode_correction.h"

namespace vexhue {
namespace {

constexpr CodeValue kWhite{255, 255, 255};

// What a pipeline makes the panel show, relative to the white it shows
// (Y = 1), as verification against a measured display normalises.
class PanelView {
  public:
    PanelView(const PanelModel& panel, DisplayPipeline pipeline)
        : panel_(panel), pipeline_(std::move(pipeline)), whiteY_(raw(kWhite).Y) {}

    Tristimulus show(const CodeValue& code) const {
        const Tristimulus xyz = raw(code);
        const double scale = whiteY_ > 0 ? 1.0 / whiteY_ : 0.0;
        return {xyz.X * scale, xyz.Y * scale, xyz.Z * scale};
    }

    ChromaticityPoint chromaticity(const CodeValue& code) const { return xyFromXyz(raw(code)); }

  private:
    Tristimulus raw(const CodeValue& code) const { return panel_.show(pipeline_(code)); }

    const PanelModel& panel_;
    DisplayPipeline pipeline_;
    double whiteY_;
};

DeltaEStatistics statistics(std::vector<double> values) {
    DeltaEStatistics s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    s.mean =
        std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    s.max = values.back();
    const double rank = 0.95 * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(rank);
    const double t = rank - static_cast<double>(below);
    s.p95 =
        below + 1 < values.size() ? values[below] * (1 - t) + values[below + 1] * t : values[below];
    return s;
}

WhitePoint whitePoint(ChromaticityPoint xy) {
    return {xy, colorTemperature(xy)};
}

GamutPolygon primariesOf(const PanelView& view) {
    return {view.chromaticity({255, 0, 0}), view.chromaticity({0, 255, 0}),
            view.chromaticity({0, 0, 255})};
}

Coverage coverage(const GamutPolygon& gamut, const GamutPolygon& of) {
    return {gamutCoverage(uvPrimeFromXy(gamut), uvPrimeFromXy(of)), gamutCoverage(gamut, of)};
}

const GamutPolygon kSrgbGamut{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
const GamutPolygon kDciP3Gamut{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};
const GamutPolygon kRec2020Gamut{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};

GamutResult gamutResult(const TargetSpace& target, const PanelView& native,
                        const PanelView& corrected) {
    GamutResult g;
    for (int c = 0; c < 3; ++c) {
        g.target.push_back(
            xyFromXyz({target.rgbToXyz[0][c], target.rgbToXyz[1][c], target.rgbToXyz[2][c]}));
    }
    g.native = primariesOf(native);
    g.corrected = primariesOf(corrected);
    g.nativeOfTarget = coverage(g.native, g.target);
    g.correctedOfTarget = coverage(g.corrected, g.target);
    g.nativeOfSrgb = coverage(g.native, kSrgbGamut);
    g.nativeOfDciP3 = coverage(g.native, kDciP3Gamut);
    g.nativeOfRec2020 = coverage(g.native, kRec2020Gamut);
    return g;
}

std::string format(const char* pattern, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

std::string graphicsPathText(std::uint8_t type) {
    return type == 1 ? "NVIDIA path: input table, 3x3 matrix and output table"
                     : "Intel path: one gamma ramp per channel, the matrix reduced to its row sums";
}

std::string labText(const Lab& lab) {
    return format("%6.2f %7.2f %7.2f", lab.L, lab.a, lab.b);
}

std::string whiteText(const char* label, const WhitePoint& w) {
    return format("%-10s %7.4f %7.4f %8.0f %8.4f\n", label, w.xy.x, w.xy.y, w.temperature.cct,
                  w.temperature.duv);
}

std::string coverageText(const char* label, const Coverage& c) {
    return format("%-12s %7.1f %% %7.1f %%\n", label, c.uv * 100, c.xy * 100);
}

nlohmann::json labJson(const Lab& lab) {
    return {{"L", lab.L}, {"a", lab.a}, {"b", lab.b}};
}

nlohmann::json statisticsJson(const DeltaEStatistics& s) {
    return {{"mean", s.mean}, {"p95", s.p95}, {"max", s.max}};
}

nlohmann::json whiteJson(const WhitePoint& w) {
    return {{"x", w.xy.x}, {"y", w.xy.y}, {"cct", w.temperature.cct}, {"duv", w.temperature.duv}};
}

nlohmann::json coverageJson(const Coverage& c) {
    return {{"uvPercent", c.uv * 100}, {"xyPercent", c.xy * 100}};
}

nlohmann::json polygonJson(const GamutPolygon& polygon) {
    nlohmann::json points = nlohmann::json::array();
    for (const auto& p : polygon) {
        points.push_back({p.x, p.y});
    }
    return points;
}

}  // namespace

std::string modeDisplayName(std::uint16_t mode) {
    switch (mode) {
        case AdobeRGB:
            return "Adobe RGB";
        case sRGB:
            return "sRGB";
        case DciP3D65:
            return "DCI-P3 (D65)";
        case DciP3:
            return "DCI-P3";
        case Rec709:
            return "Rec. 709";
        case SmpteC:
            return "SMPTE-C";
        default:
            return "mode " + std::to_string(mode);
    }
}

std::optional<AccuracyReport> buildAccuracyReport(const CalibrationRecord& record,
                                                  std::uint16_t mode,
                                                  const EngineColorParameter* params,
                                                  std::uint16_t visualFlag) {
    // The correction applyMode loads for the same arguments.
    const auto fitKelvin = params ? std::optional<float>(params->colorTemperature) : std::nullopt;
    const auto correction = modeCorrection(record, mode, fitKelvin, visualFlag);
    if (!correction) {
        return std::nullopt;
    }
    AccuracyReport report;
    report.mode = mode;
    report.graphicsType = correction->graphicsType;
    if (params) {
        report.parameters = *params;
    }
    report.target = targetSpace(mode, params ? params->colorTemperature : 6500.0f,
                                params ? std::optional<float>(params->gamma) : std::nullopt);

    const PanelModel panel = panelModel(record);
    const PanelView native(panel, nativePipeline());
    const PanelView corrected(panel, correctedPipeline(*correction, params));
    const Tristimulus referenceWhite = report.target.whiteXyz();
    std::vector<double> before;
    std::vector<double> after;
    for (const TestPatch& patch : testPatches(report.target)) {
        PatchResult r{patch, labFromXyz(report.target.show(patch.code), referenceWhite),
                      labFromXyz(native.show(patch.code), referenceWhite),
                      labFromXyz(corrected.show(patch.code), referenceWhite)};
        r.deltaEBefore = deltaE2000(r.target, r.before);
        r.deltaEAfter = deltaE2000(r.target, r.after);
        before.push_back(r.deltaEBefore);
        after.push_back(r.deltaEAfter);
        report.patches.push_back(std::move(r));
    }
    report.before = statistics(before);
    report.after = statistics(after);
    report.targetWhite = whitePoint(report.target.white);
    report.nativeWhite = whitePoint(native.chromaticity(kWhite));
    report.correctedWhite = whitePoint(corrected.chromaticity(kWhite));
    report.gamut = gamutResult(report.target, native, corrected);
    return report;
}

std::string accuracyReportText(const AccuracyReport& r) {
    std::string text = "Colour accuracy of " + modeDisplayName(r.mode) + " (mode " +
                       std::to_string(r.mode) + ")" +
                       (r.parameters ? " with visual-mode parameters" : "") + "\n";
    text += std::string("Predicted from ") + (r.goldenRecord ? "the golden record " : "") +
            r.recordPath + "\n" + graphicsPathText(r.graphicsType) + "\n";
    if (r.parameters) {
        const EngineColorParameter& p = *r.parameters;
        text += format(
            "Parameters: brightness %.3f, contrast %.3f, gamma %.2f, gains %.3f %.3f %.3f, "
            "%.0f K\n",
            p.brightness, p.contrast, p.gamma, p.redGain, p.greenGain, p.blueGain,
            p.colorTemperature);
    }
    text += "\n" + format("%-16s %-22s %-22s %-22s %7s %7s\n", "Patch", "Target L* a* b*",
                          "Before L* a* b*", "After L* a* b*", "dE00 <", "dE00 >");
    for (const PatchResult& p : r.patches) {
        text += format("%-16s %-22s %-22s %-22s %7.2f %7.2f\n", p.patch.name.c_str(),
                       labText(p.target).c_str(), labText(p.before).c_str(),
                       labText(p.after).c_str(), p.deltaEBefore, p.deltaEAfter);
    }
    text += "(dE00 <: CIEDE2000 before the correction, dE00 >: with it)\n\n";
    text += format("%-10s %7s %7s %7s\n", "dE2000", "mean", "95 %", "max");
    text +=
        format("%-10s %7.2f %7.2f %7.2f\n", "before", r.before.mean, r.before.p95, r.before.max);
    text += format("%-10s %7.2f %7.2f %7.2f\n", "after", r.after.mean, r.after.p95, r.after.max);
    text += "\n" + format("%-10s %7s %7s %8s %8s\n", "White", "x", "y", "CCT K", "Duv");
    text += whiteText("target", r.targetWhite) + whiteText("before", r.nativeWhite) +
            whiteText("after", r.correctedWhite);
    text += "\n" + format("%-12s %9s %9s\n", "Coverage of", "u'v'", "xy") + "the target:\n";
    text += coverageText("  native", r.gamut.nativeOfTarget) +
            coverageText("  corrected", r.gamut.correctedOfTarget);
    text += "the panel's native gamut of:\n" + coverageText("  sRGB", r.gamut.nativeOfSrgb) +
            coverageText("  DCI-P3", r.gamut.nativeOfDciP3) +
            coverageText("  Rec. 2020", r.gamut.nativeOfRec2020);
    text += "\n" + format("Corrected mean dE2000 %.2f (limit %.0f), max %.2f (limit %.0f): %s\n",
                          r.after.mean, kMeanDeltaELimit, r.after.max, kMaxDeltaELimit,
                          r.meetsThresholds() ? "meets the thresholds" : "misses the thresholds");
    return text;
}

std::string accuracyReportJson(const AccuracyReport& r, bool compact) {
    nlohmann::json patches = nlohmann::json::array();
    for (const PatchResult& p : r.patches) {
        patches.push_back({{"name", p.patch.name},
                           {"group", p.patch.group},
                           {"code", p.patch.code},
                           {"target", labJson(p.target)},
                           {"before", labJson(p.before)},
                           {"after", labJson(p.after)},
                           {"deltaE2000Before", p.deltaEBefore},
                           {"deltaE2000After", p.deltaEAfter}});
    }
    nlohmann::json parameters = nullptr;
    if (r.parameters) {
        const EngineColorParameter& p = *r.parameters;
        parameters = {{"brightness", p.brightness},
                      {"contrast", p.contrast},
                      {"gamma", p.gamma},
                      {"redGain", p.redGain},
                      {"greenGain", p.greenGain},
                      {"blueGain", p.blueGain},
                      {"colorTemperature", p.colorTemperature}};
    }
    const nlohmann::json document = {
        {"mode", r.mode},
        {"modeName", modeDisplayName(r.mode)},
        {"record", {{"path", r.recordPath}, {"golden", r.goldenRecord}}},
        {"graphicsPath", r.graphicsType == 1 ? "nvidia" : "intel"},
        {"visualParameters", parameters},
        {"thresholds", {{"meanDeltaE2000", kMeanDeltaELimit}, {"maxDeltaE2000", kMaxDeltaELimit}}},
        {"meetsThresholds", r.meetsThresholds()},
        {"deltaE2000", {{"before", statisticsJson(r.before)}, {"after", statisticsJson(r.after)}}},
        {"whitePoint",
         {{"target", whiteJson(r.targetWhite)},
          {"before", whiteJson(r.nativeWhite)},
          {"after", whiteJson(r.correctedWhite)}}},
        {"gamut",
         {{"target", polygonJson(r.gamut.target)},
          {"native", polygonJson(r.gamut.native)},
          {"corrected", polygonJson(r.gamut.corrected)},
          {"coverageOfTarget",
           {{"native", coverageJson(r.gamut.nativeOfTarget)},
            {"corrected", coverageJson(r.gamut.correctedOfTarget)}}},
          {"nativeShareOf",
           {{"sRGB", coverageJson(r.gamut.nativeOfSrgb)},
            {"DCI-P3", coverageJson(r.gamut.nativeOfDciP3)},
            {"Rec2020", coverageJson(r.gamut.nativeOfRec2020)}}}}},
        {"patches", patches},
    };
    return compact ? document.dump() : document.dump(2) + "\n";
}

}  // namespace vexhue
