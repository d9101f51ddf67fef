/*
 * Builds the accuracy drawing as one string of SVG elements, appended in paint order, so whatever
 * comes later covers what came before. The public function writes the document frame and a white
 * background, then adds the chromaticity diagram and below it the bar chart. Both halves turn data
 * into pixels first, the diagram by a fixed scale and the chart by one fitted to the largest
 * difference, and pass the result to small helpers that each return a finished element. No state
 * is kept between calls; the layout constants tie the two halves together.
 */
#include "accuracy_svg.h"

#include <algorithm>
#include <cmath>

#include "number_text.h"

namespace vexhue {
namespace {

// The height has to hold the chart, which ends at 820 + 330 = 1150, the slanted patch names
// hanging below it and the legend at 1300.
constexpr int kWidth = 900;
constexpr int kHeight = 1320;

// The xy diagram: x 0 to 0.8, y 0 to 0.9 at kDiagramScale pixels per unit.
constexpr double kDiagramLeft = 80;
constexpr double kDiagramTop = 70;
// One scale serves both axes, so the diagram is not distorted. The plot covers 80 to 80 + 0.8 *
// 700 = 640 across and 70 to 70 + 0.9 * 700 = 700 down, which leaves room for the axis labels
// above the chart's title at 790.
constexpr double kDiagramScale = 700;
constexpr double kDiagramXMax = 0.8;
constexpr double kDiagramYMax = 0.9;

// The bar chart below it.
constexpr double kChartLeft = 80;
constexpr double kChartTop = 820;
constexpr double kChartWidth = 790;
constexpr double kChartHeight = 330;

constexpr const char* kTargetColour = "#202020";
constexpr const char* kNativeColour = "#6fa8e8";
constexpr const char* kCorrectedColour = "#e0531f";
constexpr const char* kBeforeColour = "#9aa5b1";

// Used for pixel positions and for the diagram's tick labels alike, so another precision would
// also change the printed axis values.
std::string number(double v) {
    return fixed(v, 1);
}

// Works character by character on the input, so an ampersand it has just written is not escaped
// again. The single quote stays as it is: the result suits element text and double-quoted
// attributes.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

double diagramX(double x) {
    return kDiagramLeft + x * kDiagramScale;
}

// SVG counts y downwards, so the axis is flipped: y = 0.9 lands at 70, y = 0.3 at 70 + 0.6 * 700 =
// 490 and y = 0 at 700.
double diagramY(double y) {
    return kDiagramTop + (kDiagramYMax - y) * kDiagramScale;
}

// The content is escaped here, but the attributes go in as they are and must already be
// well-formed markup.
std::string text(double x, double y, const std::string& content, const std::string& attributes) {
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + attributes + ">" +
           escaped(content) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const std::string& attributes) {
    return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
           "\" y2=\"" + number(y2) + "\" " + attributes + "/>\n";
}

// The first point is not repeated at the end, because an SVG polygon closes itself. The trailing
// space is allowed in a point list.
std::string points(const GamutPolygon& polygon) {
    std::string list;
    for (const auto& p : polygon) {
        list += number(diagramX(p.x)) + "," + number(diagramY(p.y)) + " ";
    }
    return list;
}

std::string polygon(const char* id, const GamutPolygon& gamut, const char* colour,
                    const char* extra) {
    return std::string("<polygon id=\"") + id + "\" points=\"" + points(gamut) +
           "\" fill=\"none\" stroke=\"" + colour + "\" " + extra + "/>\n";
}

// Left unfilled so that markers lying on the same white point, and the outlines beneath them,
// still show through.
std::string whiteMarker(const char* id, ChromaticityPoint xy, const char* colour) {
    return std::string("<circle id=\"") + id + "\" cx=\"" + number(diagramX(xy.x)) + "\" cy=\"" +
           number(diagramY(xy.y)) + "\" r=\"6\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"2.5\"/>\n";
}

std::string diagramAxes() {
    std::string svg;
    const std::string grid = "stroke=\"#dddddd\" stroke-width=\"1\"";
    // Counting in whole tenths and dividing by 10.0 avoids both integer division and the drift of
    // adding 0.1 repeatedly. The bounds 8 here and 9 below repeat kDiagramXMax and kDiagramYMax in
    // tenths, so they change together.
    for (int i = 0; i <= 8; ++i) {
        const double x = diagramX(i / 10.0);
        svg += line(x, diagramY(0), x, diagramY(kDiagramYMax), grid);
        svg +=
            text(x, diagramY(0) + 22, number(i / 10.0), "font-size=\"16\" text-anchor=\"middle\"");
    }
    for (int i = 0; i <= 9; ++i) {
        const double y = diagramY(i / 10.0);
        svg += line(diagramX(0), y, diagramX(kDiagramXMax), y, grid);
        svg +=
            text(diagramX(0) - 10, y + 5, number(i / 10.0), "font-size=\"16\" text-anchor=\"end\"");
    }
    svg += "<rect x=\"" + number(diagramX(0)) + "\" y=\"" + number(diagramY(kDiagramYMax)) +
           "\" width=\"" + number(kDiagramXMax * kDiagramScale) + "\" height=\"" +
           number(kDiagramYMax * kDiagramScale) + "\" fill=\"none\" stroke=\"#444444\"/>\n";
    svg += text(diagramX(kDiagramXMax / 2), diagramY(0) + 50, "x",
                "id=\"axis-x\" font-size=\"20\" font-style=\"italic\" text-anchor=\"middle\"");
    svg += text(kDiagramLeft - 55, diagramY(kDiagramYMax / 2), "y",
                "id=\"axis-y\" font-size=\"20\" font-style=\"italic\" text-anchor=\"middle\"");
    return svg;
}

// The fixed x positions put the sample line at 560 to 600, over the plot's upper right corner. The
// text baseline sits 6 px lower so that the label looks centred on the line.
std::string legendEntry(double y, const char* colour, const std::string& label, bool dashed) {
    return line(560, y, 600, y,
                std::string("stroke=\"") + colour + "\" stroke-width=\"3\"" +
                    (dashed ? " stroke-dasharray=\"8 5\"" : "")) +
           text(610, y + 6, label, "font-size=\"17\"");
}

std::string chromaticityDiagram(const AccuracyReport& r) {
    std::string svg = text(kWidth / 2.0, 40, "CIE 1931 xy chromaticity: " + modeDisplayName(r.mode),
                           "font-size=\"24\" font-weight=\"bold\" text-anchor=\"middle\"");
    svg += diagramAxes();
    // The locus has an opaque fill, so it must come after the grid, which it hides inside its
    // area, and before the gamuts, which it would otherwise cover.
    svg += "<polygon id=\"spectral-locus\" points=\"" + points(spectralLocus()) +
           "\" fill=\"#f4f0fa\" stroke=\"#7a5aa6\" stroke-width=\"2\"/>\n";
    // The native outline is drawn wider, so that it shows where the corrected
    // one lies on it (the Intel path cannot move the primaries).
    svg += polygon("gamut-native", r.gamut.native, kNativeColour, "stroke-width=\"6\"");
    svg += polygon("gamut-corrected", r.gamut.corrected, kCorrectedColour, "stroke-width=\"2.5\"");
    // Drawn last of the three outlines, with dashes, so that a corrected gamut that meets the
    // target remains visible in the gaps.
    svg += polygon("gamut-target", r.gamut.target, kTargetColour,
                   "stroke-width=\"2.5\" stroke-dasharray=\"8 5\"");
    svg += whiteMarker("white-target", r.targetWhite.xy, kTargetColour);
    svg += whiteMarker("white-native", r.nativeWhite.xy, kNativeColour);
    svg += whiteMarker("white-corrected", r.correctedWhite.xy, kCorrectedColour);
    svg += legendEntry(110, kTargetColour, "target " + modeDisplayName(r.mode), true);
    svg += legendEntry(140, kNativeColour, "panel native", false);
    svg += legendEntry(170, kCorrectedColour, "corrected", false);
    svg += text(560, 205, "circles: white points", "font-size=\"17\"");
    return svg;
}

// A rect is placed by its top edge, so the bar's height is taken off the baseline: value 2 at
// scale 55 gives height 110 and y = 1150 - 110 = 1040. A negative height is invalid in SVG, hence
// the clamp to 0.
std::string bar(double x, double width, double value, double scale, const char* colour) {
    const double height = std::max(value * scale, 0.0);
    return "<rect x=\"" + number(x) + "\" y=\"" + number(kChartTop + kChartHeight - height) +
           "\" width=\"" + number(width) + "\" height=\"" + number(height) + "\" fill=\"" + colour +
           "\"/>\n";
}

std::string deltaEChart(const AccuracyReport& r) {
    // Starting one above the larger limit keeps both threshold lines inside the chart even when
    // all differences are small. A largest value of 7.3 raises the top to 8, which makes the scale
    // 330 / 8 = 41.25 px per unit.
    double top = kMaxDeltaELimit + 1;
    for (const PatchResult& p : r.patches) {
        top = std::max({top, p.deltaEBefore, p.deltaEAfter});
    }
    top = std::ceil(top);
    const double scale = kChartHeight / top;
    // Widens the step as the range grows so that the labels stay apart: a top of 8 steps by 1, 18
    // by 5, 40 by 10 and 60 by 20. The top itself gets a line just when the step divides it; with
    // 18 the last one is at 15.
    const int tickStep = top <= 10 ? 1 : (top <= 25 ? 5 : (top <= 50 ? 10 : 20));

    std::string svg = text(kWidth / 2.0, kChartTop - 30, "CIEDE2000 per patch",
                           "font-size=\"24\" font-weight=\"bold\" text-anchor=\"middle\"");
    for (int v = 0; v <= top; v += tickStep) {
        const double y = kChartTop + kChartHeight - v * scale;
        svg += line(kChartLeft, y, kChartLeft + kChartWidth, y, "stroke=\"#e4e4e4\"");
        svg +=
            text(kChartLeft - 8, y + 5, std::to_string(v), "font-size=\"16\" text-anchor=\"end\"");
    }
    // The lines follow the constants, while the legend text at the end spells out 2 and 5, so a
    // changed limit needs both edited.
    for (const double limit : {kMeanDeltaELimit, kMaxDeltaELimit}) {
        const double y = kChartTop + kChartHeight - limit * scale;
        svg += line(kChartLeft, y, kChartLeft + kChartWidth, y,
                    "stroke=\"#b00020\" stroke-dasharray=\"6 4\" stroke-width=\"1.5\"");
    }
    // With no patches this floating-point division gives infinity, but the loop below then does
    // not run and the value goes unused.
    const double slot = kChartWidth / static_cast<double>(r.patches.size());
    // One pass fills three strings, so that each series ends up in its own group with an id while
    // the labels follow both.
    std::string before = "<g id=\"bars-before\">\n";
    std::string after = "<g id=\"bars-after\">\n";
    std::string labels;
    for (std::size_t i = 0; i < r.patches.size(); ++i) {
        const PatchResult& p = r.patches[i];
        const double x = kChartLeft + slot * static_cast<double>(i);
        // A slot is a tenth of margin, two bars of four tenths and another tenth of margin. With
        // 20 patches a slot is 39.5 px and each bar 15.8 px.
        before += bar(x + slot * 0.1, slot * 0.4, p.deltaEBefore, scale, kBeforeColour);
        after += bar(x + slot * 0.5, slot * 0.4, p.deltaEAfter, scale, kCorrectedColour);
        const double lx = x + slot / 2;
        const double ly = kChartTop + kChartHeight + 10;
        // The rotation needs the anchor's own coordinates, or the label would swing around the
        // document's origin. Anchored at its end and turned by -60 degrees, the name finishes
        // under the middle of its slot and starts further down to the left.
        labels += "<text x=\"" + number(lx) + "\" y=\"" + number(ly) +
                  "\" font-size=\"12\" text-anchor=\"end\" transform=\"rotate(-60 " + number(lx) +
                  " " + number(ly) + ")\">" + escaped(p.patch.name) + "</text>\n";
    }
    svg += before + "</g>\n" + after + "</g>\n" + labels;
    // The axes follow the bars so that the baseline is not painted over.
    svg += line(kChartLeft, kChartTop + kChartHeight, kChartLeft + kChartWidth,
                kChartTop + kChartHeight, "stroke=\"#444444\"");
    svg += line(kChartLeft, kChartTop, kChartLeft, kChartTop + kChartHeight, "stroke=\"#444444\"");
    // The 24 in the rotation repeats the x position, so the title turns on the spot; the two must
    // stay equal. The text is not ASCII and relies on the UTF-8 encoding declared in the
    // document's first line.
    svg += text(
        24, kChartTop + kChartHeight / 2, "ΔE2000",
        "id=\"axis-delta-e\" font-size=\"18\" text-anchor=\"middle\" transform=\"rotate(-90 24 " +
            number(kChartTop + kChartHeight / 2) + ")\"");
    const double legendY = kHeight - 20;
    svg += "<rect x=\"80\" y=\"" + number(legendY - 14) + "\" width=\"18\" height=\"14\" fill=\"" +
           kBeforeColour + "\"/>\n" + text(104, legendY, "before", "font-size=\"17\"");
    svg += "<rect x=\"200\" y=\"" + number(legendY - 14) + "\" width=\"18\" height=\"14\" fill=\"" +
           kCorrectedColour + "\"/>\n" + text(224, legendY, "after", "font-size=\"17\"");
    svg += line(310, legendY - 6, 350, legendY - 6, "stroke=\"#b00020\" stroke-dasharray=\"6 4\"") +
           text(358, legendY, "thresholds: mean 2, max 5", "font-size=\"17\"");
    return svg;
}

}  // namespace

// The background must come first, since it would cover anything drawn before it. The view box
// matches the pixel size, so a viewer can scale the drawing without changing the layout.
std::string accuracyReportSvg(const AccuracyReport& report) {
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
           "\" height=\"" + std::to_string(kHeight) + "\" viewBox=\"0 0 " + std::to_string(kWidth) +
           " " + std::to_string(kHeight) + "\" font-family=\"DejaVu Sans, sans-serif\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += chromaticityDiagram(report);
    svg += deltaEChart(report);
    svg += "</svg>\n";
    return svg;
}

}  // namespace vexhue
