/*
 * Compares the panel's predicted colours with the mode's target and writes the result as text or
 * JSON. buildAccuracyReport derives the correction from the record, shows the same test patches
 * through a native and a corrected PanelView, and condenses the colour differences into
 * statistics, white points and gamut coverage. The two writers only format a finished report. The
 * record's path, the golden-record flag and the ignored-parameters flag are not set by
 * buildAccuracyReport, yet both writers print them, so they have to be filled in between.
 */
#include "accuracy_report.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <numeric>

#include "color_transform.h"
#include "mode_correction.h"
#include "number_text.h"

namespace vexhue {
namespace {

constexpr CodeValue kWhite{255, 255, 255};

// What a pipeline makes the panel show, relative to the white it shows
// (Y = 1), as verification against a measured display normalises.
class PanelView {
  public:
    // The panel is held by reference and must outlive the view. Members are initialised in the
    // order of their declaration, and raw() uses the panel and the pipeline, so whiteY_ has to
    // stay declared last.
    PanelView(const PanelModel& panel, DisplayPipeline pipeline)
        : panel_(panel), pipeline_(std::move(pipeline)), whiteY_(raw(kWhite).Y) {}

    Tristimulus show(const CodeValue& code) const {
        const Tristimulus xyz = raw(code);
        // Each view is scaled by its own white, so a correction that merely dims the whole picture
        // adds no error. X and Z are divided by the white's Y too, which keeps a colour cast of
        // the white visible. A view whose white gives no light shows zeros instead of dividing by
        // zero.
        const double scale = whiteY_ > 0 ? 1.0 / whiteY_ : 0.0;
        return {xyz.X * scale, xyz.Y * scale, xyz.Z * scale};
    }

    // Needs no scaling, because a common factor on X, Y and Z cancels in x and y.
    ChromaticityPoint chromaticity(const CodeValue& code) const { return xyFromXyz(raw(code)); }

  private:
    Tristimulus raw(const CodeValue& code) const { return panel_.show(pipeline_(code)); }

    const PanelModel& panel_;
    DisplayPipeline pipeline_;
    double whiteY_;
};

// Takes a copy because it sorts; the caller's order is kept. No values give the default
// statistics.
DeltaEStatistics statistics(std::vector<double> values) {
    DeltaEStatistics s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    s.mean =
        std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    s.max = values.back();
    // The 95th percentile is interpolated between ranks. For 47 values the rank is 0.95 * 46 =
    // 43.7, so p95 is 0.3 times the value at index 43 plus 0.7 times the one at index 44. A single
    // value has rank 0 and no upper neighbour, and is its own percentile.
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

// The corners are what full red, green and blue codes make the panel show. The NVIDIA matrix can
// mix other channels into them and so move the corners; with one ramp per channel, a corner keeps
// its native chromaticity as long as the other two ramps start at 0.
GamutPolygon primariesOf(const PanelView& view) {
    return {view.chromaticity({255, 0, 0}), view.chromaticity({0, 255, 0}),
            view.chromaticity({0, 0, 255})};
}

// The order of arguments matters: how much of `of` lies within `gamut`, first in u'v', then in xy.
// Straight lines in xy stay straight in u'v', so converting the corners is enough, but areas
// change unevenly and the two shares differ.
Coverage coverage(const GamutPolygon& gamut, const GamutPolygon& of) {
    return {gamutCoverage(uvPrimeFromXy(gamut), uvPrimeFromXy(of)), gamutCoverage(gamut, of)};
}

// Corners in the order red, green, blue, as primariesOf gives them. These fixed triangles serve
// only to rate the native gamut; the mode's own triangle comes from the target's matrix.
const GamutPolygon kSrgbGamut{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
const GamutPolygon kDciP3Gamut{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};
const GamutPolygon kRec2020Gamut{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};

GamutResult gamutResult(const TargetSpace& target, const PanelView& native,
                        const PanelView& corrected) {
    GamutResult g;
    for (int c = 0; c < 3; ++c) {
        // A column of the matrix is the light of one channel at full drive, so its chromaticity is
        // that primary's corner.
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

// The test for type 1 has to agree with correctedPipeline, which takes the Intel path for
// everything else, or the report would name a path it was not predicted from.
std::string graphicsPathText(std::uint8_t type) {
    return type == 1 ? "NVIDIA path: input table, 3x3 matrix and output table"
                     : "Intel path: one gamma ramp per channel, the matrix reduced to its row sums";
}

// 7 + 8 + 8 = 23 characters, the width that the table's two heading lines allow for each of
// target, before and after.
void appendLab(std::string& out, const Lab& lab) {
    appendFixed(out, lab.L, 2, 7);
    appendFixed(out, lab.a, 2, 8);
    appendFixed(out, lab.b, 2, 8);
}

void appendRow(std::string& out, const char* label, std::initializer_list<double> values,
               int precision, int width) {
    appendPadded(out, label, 10);
    for (const double v : values) {
        appendFixed(out, v, precision, width);
    }
    out += '\n';
}

void appendWhite(std::string& out, const char* label, const WhitePoint& w) {
    appendPadded(out, label, 10);
    appendFixed(out, w.xy.x, 4, 8);
    appendFixed(out, w.xy.y, 4, 8);
    appendFixed(out, w.temperature.cct, 0, 9);
    appendFixed(out, w.temperature.duv, 4, 9);
    out += '\n';
}

// The values are fractions and are printed as percentages. 12 for the label, 8 for the number and
// 2 for the sign end the first column at 22 and the second at 32, where the heading's u'v' and xy
// end.
void appendCoverage(std::string& out, const char* label, const Coverage& c) {
    appendPadded(out, label, 12);
    appendFixed(out, c.uv * 100, 1, 8);
    out += " %";
    appendFixed(out, c.xy * 100, 1, 8);
    out += " %\n";
}

nlohmann::json labJson(const Lab& lab) {
    // A list whose elements are all pairs starting with a string becomes a JSON object, here and
    // in the helpers below.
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
        // Two numbers become an array [x, y], not an object, since the first of them is not a
        // string.
        points.push_back({p.x, p.y});
    }
    return points;
}

}  // namespace

// Both writers use this name, so a changed wording also changes modeName in the JSON. A code that
// is not listed is named by its number, such as "mode 99".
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
    // The record gives no correction for this mode, so there is nothing to predict and no partial
    // report is made.
    if (!correction) {
        return std::nullopt;
    }
    AccuracyReport report;
    report.mode = mode;
    report.graphicsType = correction->graphicsType;
    if (params) {
        report.parameters = *params;
    }
    // The target must use the same temperature as the fit and the same gamma as the loaded tables.
    // Otherwise the report would count the parameters' intended effect as an error.
    report.target = targetSpace(mode, params ? params->colorTemperature : 6500.0f,
                                params ? std::optional<float>(params->gamma) : std::nullopt);

    // Both views refer to this panel, so it has to be declared before them and live as long as
    // they do.
    const PanelModel panel = panelModel(record);
    const PanelView native(panel, nativePipeline());
    const PanelView corrected(panel, correctedPipeline(*correction, params));
    // All three colours are taken relative to the target's white, not each to its own. For the 100
    // % grey, target, before and after all have Y = 1 and so L* = 100, and a wrong white shows up
    // in a* and b* alone.
    const Tristimulus referenceWhite = report.target.whiteXyz();
    std::vector<double> before;
    std::vector<double> after;
    // The patches are made for this target, and the same code goes through the target, the native
    // view and the corrected view, so the differences come from the display and not from the
    // input.
    for (const TestPatch& patch : testPatches(report.target)) {
        PatchResult r{patch, labFromXyz(report.target.show(patch.code), referenceWhite),
                      labFromXyz(native.show(patch.code), referenceWhite),
                      labFromXyz(corrected.show(patch.code), referenceWhite)};
        r.deltaEBefore = deltaE2000(r.target, r.before);
        r.deltaEAfter = deltaE2000(r.target, r.after);
        before.push_back(r.deltaEBefore);
        after.push_back(r.deltaEAfter);
        // The differences are copied into the two vectors first, as `r` is moved from here.
        report.patches.push_back(std::move(r));
    }
    report.before = statistics(before);
    report.after = statistics(after);
    report.targetWhite = whitePoint(report.target.white);
    // Measured on the views at code 255, 255, 255, whereas the target's white is the chromaticity
    // aimed at.
    report.nativeWhite = whitePoint(native.chromaticity(kWhite));
    report.correctedWhite = whitePoint(corrected.chromaticity(kWhite));
    report.gamut = gamutResult(report.target, native, corrected);
    return report;
}

std::string accuracyReportText(const AccuracyReport& r) {
    std::string text;
    // Room for the whole report: the 47 patch lines of about 100 characters need some 4,700, and
    // the headings and summaries come on top.
    text.reserve(8192);
    text += "Colour accuracy of " + modeDisplayName(r.mode) + " (mode " + std::to_string(r.mode) +
            ")" + (r.parameters ? " with visual-mode parameters" : "") + "\n";
    text += std::string("Predicted from ") + (r.goldenRecord ? "the golden record " : "") +
            r.recordPath + "\n" + graphicsPathText(r.graphicsType) + "\n";
    if (r.parametersIgnored) {
        text += "The golden record is applied without visual-mode parameters: the mode alone\n";
    }
    if (r.parameters) {
        const EngineColorParameter& p = *r.parameters;
        text += "Parameters: brightness " + fixed(p.brightness, 3) + ", contrast " +
                fixed(p.contrast, 3) + ", gamma " + fixed(p.gamma, 2) + ", gains " +
                fixed(p.redGain, 3) + " " + fixed(p.greenGain, 3) + " " + fixed(p.blueGain, 3) +
                ", " + fixed(p.colorTemperature, 0) + " K\n";
    }
    text += '\n';
    appendPadded(text, "Patch", 15);
    for (const char* side : {"target", "before", "after"}) {
        // 14 + 9 makes the 23 characters of one L*, a*, b* group. A changed width in appendLab has
        // to be followed here and in the second heading line.
        appendRight(text, side, 14);  // over the middle of its three columns
        appendRight(text, "", 9);
    }
    appendRight(text, "dE00", 8);
    appendRight(text, "dE00", 8);
    text += '\n';
    appendPadded(text, "", 15);
    for (int i = 0; i < 3; ++i) {
        appendRight(text, "L*", 7);
        appendRight(text, "a*", 8);
        appendRight(text, "b*", 8);
    }
    appendRight(text, "before", 8);
    appendRight(text, "after", 8);
    text += '\n';
    for (const PatchResult& p : r.patches) {
        appendPadded(text, p.patch.name, 15);
        appendLab(text, p.target);
        appendLab(text, p.before);
        appendLab(text, p.after);
        appendFixed(text, p.deltaEBefore, 2, 8);
        appendFixed(text, p.deltaEAfter, 2, 8);
        text += '\n';
    }
    text += "(CIE L*a*b* relative to the target's white; dE00: CIEDE2000)\n\n";
    text += "dE2000       mean    95 %     max\n";
    appendRow(text, "before", {r.before.mean, r.before.p95, r.before.max}, 2, 8);
    appendRow(text, "after", {r.after.mean, r.after.p95, r.after.max}, 2, 8);
    // The columns end at 18, 26, 35 and 44 characters, which are the widths 10, 8, 8, 9 and 9 of
    // appendWhite added up.
    text += "\nWhite            x       y    CCT K      Duv\n";
    appendWhite(text, "target", r.targetWhite);
    appendWhite(text, "before", r.nativeWhite);
    appendWhite(text, "after", r.correctedWhite);
    text += "\nCoverage of       u'v'        xy\nthe target:\n";
    appendCoverage(text, "  native", r.gamut.nativeOfTarget);
    appendCoverage(text, "  corrected", r.gamut.correctedOfTarget);
    text += "the panel's native gamut of:\n";
    appendCoverage(text, "  sRGB", r.gamut.nativeOfSrgb);
    appendCoverage(text, "  DCI-P3", r.gamut.nativeOfDciP3);
    appendCoverage(text, "  Rec. 2020", r.gamut.nativeOfRec2020);
    // The verdict comes from meetsThresholds and not from the printed figures. A mean of 2.004 is
    // printed as 2.00 beside the limit 2, so the text can look like a tie where the verdict does
    // not.
    text += "\nCorrected mean dE2000 " + fixed(r.after.mean, 2) + " (limit " +
            fixed(kMeanDeltaELimit, 0) + "), max " + fixed(r.after.max, 2) + " (limit " +
            fixed(kMaxDeltaELimit, 0) +
            "): " + (r.meetsThresholds() ? "meets the thresholds" : "misses the thresholds") + "\n";
    return text;
}

std::string accuracyReportJson(const AccuracyReport& r, bool compact) {
    nlohmann::json document;
    document["mode"] = r.mode;
    document["modeName"] = modeDisplayName(r.mode);
    document["record"]["path"] = r.recordPath;
    document["record"]["golden"] = r.goldenRecord;
    document["graphicsPath"] = r.graphicsType == 1 ? "nvidia" : "intel";
    // Asking for the key creates it as null. Without parameters it stays null, so readers find the
    // key in every document.
    nlohmann::json& parameters = document["visualParameters"];
    if (r.parameters) {
        // The parameters are floats and are widened to double, so a value of 1.1 is written as
        // 1.100000023841858.
        const EngineColorParameter& p = *r.parameters;
        parameters["brightness"] = p.brightness;
        parameters["contrast"] = p.contrast;
        parameters["gamma"] = p.gamma;
        parameters["redGain"] = p.redGain;
        parameters["greenGain"] = p.greenGain;
        parameters["blueGain"] = p.blueGain;
        parameters["colorTemperature"] = p.colorTemperature;
    }
    document["visualParametersIgnored"] = r.parametersIgnored;
    document["thresholds"]["meanDeltaE2000"] = kMeanDeltaELimit;
    document["thresholds"]["maxDeltaE2000"] = kMaxDeltaELimit;
    document["meetsThresholds"] = r.meetsThresholds();
    document["deltaE2000"]["before"] = statisticsJson(r.before);
    document["deltaE2000"]["after"] = statisticsJson(r.after);
    // The default json object keeps its members in a sorted map, so this reference stays valid
    // while further keys are added. It also means that the keys are written in alphabetical order,
    // not in the order of these lines.
    nlohmann::json& white = document["whitePoint"];
    white["target"] = whiteJson(r.targetWhite);
    white["before"] = whiteJson(r.nativeWhite);
    white["after"] = whiteJson(r.correctedWhite);
    nlohmann::json& gamut = document["gamut"];
    gamut["target"] = polygonJson(r.gamut.target);
    gamut["native"] = polygonJson(r.gamut.native);
    gamut["corrected"] = polygonJson(r.gamut.corrected);
    gamut["coverageOfTarget"]["native"] = coverageJson(r.gamut.nativeOfTarget);
    gamut["coverageOfTarget"]["corrected"] = coverageJson(r.gamut.correctedOfTarget);
    gamut["nativeShareOf"]["sRGB"] = coverageJson(r.gamut.nativeOfSrgb);
    gamut["nativeShareOf"]["DCI-P3"] = coverageJson(r.gamut.nativeOfDciP3);
    gamut["nativeShareOf"]["Rec2020"] = coverageJson(r.gamut.nativeOfRec2020);
    nlohmann::json& patches = document["patches"] = nlohmann::json::array();
    for (const PatchResult& p : r.patches) {
        // The reference holds only until the next emplace_back, which may move the array's
        // elements, so each patch is filled completely within its own turn.
        nlohmann::json& patch = patches.emplace_back();
        patch["name"] = p.patch.name;
        patch["group"] = p.patch.group;
        patch["code"] = p.patch.code;
        patch["target"] = labJson(p.target);
        patch["before"] = labJson(p.before);
        patch["after"] = labJson(p.after);
        patch["deltaE2000Before"] = p.deltaEBefore;
        patch["deltaE2000After"] = p.deltaEAfter;
    }
    // Only the indented form ends with a line break; the compact form is the bare line.
    return compact ? document.dump() : document.dump(2) + "\n";
}

}  // namespace vexhue
