// The engine's colour science on the command line, for the test that holds
// it to an independent implementation (color_science_reference.py).
//
//   color_science_probe batch < LINES   one result line per request line:
//     de2000 L1 a1 b1 L2 a2 b2          -> dE00
//     lab X Y Z Xw Yw Zw                -> L a b
//     cct x y                           -> CCT Duv
//     coverage N x y ... M x y ...      -> share of the second polygon the first covers
//   color_science_probe report|svg MODE TABLE_LENGTH CALIBRATED_MODE W R G B (12 floats)
//                                       -> the accuracy report's JSON, or its SVG
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "accuracy_report.h"
#include "accuracy_svg.h"
#include "chromaticity.h"
#include "color_difference.h"
#include "records/record_builder.h"

namespace {

using namespace vexhue;

GamutPolygon readPolygon(std::istringstream& in) {
    std::size_t n = 0;
    in >> n;
    GamutPolygon polygon(n);
    for (auto& p : polygon) {
        in >> p.x >> p.y;
    }
    return polygon;
}

bool answer(const std::string& line) {
    std::istringstream in(line);
    std::string request;
    in >> request;
    if (request == "de2000") {
        Lab a, b;
        in >> a.L >> a.a >> a.b >> b.L >> b.a >> b.b;
        std::printf("%.10f\n", deltaE2000(a, b));
    } else if (request == "lab") {
        Tristimulus xyz, white;
        in >> xyz.X >> xyz.Y >> xyz.Z >> white.X >> white.Y >> white.Z;
        const Lab lab = labFromXyz(xyz, white);
        std::printf("%.10f %.10f %.10f\n", lab.L, lab.a, lab.b);
    } else if (request == "cct") {
        ChromaticityPoint xy;
        in >> xy.x >> xy.y;
        const ColorTemperature t = colorTemperature(xy);
        std::printf("%.6f %.8f\n", t.cct, t.duv);
    } else if (request == "coverage") {
        const GamutPolygon gamut = readPolygon(in);
        const GamutPolygon target = readPolygon(in);
        std::printf("%.10f\n", gamutCoverage(gamut, target));
    } else {
        return false;
    }
    return static_cast<bool>(in);
}

int report(int argc, char** argv) {
    if (argc != 17) {
        return 2;
    }
    vexa::recordgen::RecordFields fields;
    const auto mode = static_cast<std::uint16_t>(std::atoi(argv[2]));
    fields.tableLength = static_cast<std::uint16_t>(std::atoi(argv[3]));
    fields.calibratedMode = static_cast<std::uint16_t>(std::atoi(argv[4]));
    for (int i = 0; i < 12; ++i) {
        fields.measuredPatches[static_cast<std::size_t>(i)] = std::strtof(argv[5 + i], nullptr);
    }
    const auto bytes = vexa::recordgen::buildRecord(fields);
    const auto built = buildAccuracyReport(CalibrationRecord(bytes), mode, nullptr, 0);
    if (!built) {
        return 1;
    }
    const std::string document =
        argv[1] == std::string("svg") ? accuracyReportSvg(*built) : accuracyReportJson(*built);
    std::fputs(document.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "report" || command == "svg") {
        return report(argc, argv);
    }
    if (command != "batch") {
        std::fprintf(stderr, "usage: color_science_probe batch | report ...\n");
        return 2;
    }
    for (std::string line; std::getline(std::cin, line);) {
        if (!answer(line)) {
            std::fprintf(stderr, "bad request: %s\n", line.c_str());
            return 1;
        }
    }
    return 0;
}
