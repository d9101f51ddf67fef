// What the panel shows for a test colour, predicted from its calibration
// record: the panel as the record measures it (its red, green and blue patches
// adding up, each channel following its gamma), driven either natively or
// through exactly the tables the graphics adapter loads for a correction.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calibration_record.h"
#include "chromaticity.h"
#include "color_difference.h"
#include "mode_correction.h"
#include "vexhue.h"

namespace vexhue {

using Rgb = std::array<double, 3>;
// Rows X, Y, Z; columns red, green, blue.
using RgbToXyz = std::array<Rgb, 3>;
// An 8-bit code value per channel, as the frame buffer holds it.
using CodeValue = std::array<int, 3>;

// The colour space a mode aims at: its primaries normalised to the white
// the engine aims the correction at, and its tone curve.
struct TargetSpace {
    std::uint16_t mode = 0;
    RgbToXyz rgbToXyz{};
    ChromaticityPoint white{};
    // A plain power curve, or nothing for the sRGB curve.
    std::optional<double> gamma;

    double decode(double code) const;  // code 0-1 to linear light 0-1
    double encode(double linear) const;
    Tristimulus whiteXyz() const;  // Y = 1
    Tristimulus show(const CodeValue& code) const;
};

// The target of `mode` (one of the six codes): its primaries, the DCI white
// for DciP3 without visual parameters and otherwise the daylight white at
// `kelvin`, and the mode's tone curve: sRGB for sRGB, 2.6 for DciP3, 2.4
// for Rec 709, 2.2 otherwise, or `visualGamma` when visual parameters apply.
TargetSpace targetSpace(std::uint16_t mode, float kelvin, std::optional<float> visualGamma);

// The panel as its record measures it.
struct PanelModel {
    RgbToXyz rgbToXyz{};  // the measured red, green and blue patches, absolute
    Rgb gamma{};          // panelGamma

    // The light for a panel drive of 0-1 per channel.
    Tristimulus show(const Rgb& drive) const;
};

PanelModel panelModel(const CalibrationRecord& record);

// What the display pipeline makes of a code value: the panel drive, 0-1.
using DisplayPipeline = std::function<Rgb(const CodeValue&)>;

// No correction loaded: the code value drives the panel as it is.
DisplayPipeline nativePipeline();

// The correction as the graphics adapter loads it: on the Intel path the
// gamma ramp (built from the matrix's row sums), on the NVIDIA path the input
// table, the 3x3 matrix and the output table. `params` are the engine's
// parameters or null (the mode alone); the Intel path's full-scale guard
// works on a copy.
DisplayPipeline correctedPipeline(const ModeCorrection& correction,
                                  const EngineColorParameter* params);

// A test colour: its name, its group and its code value in the target's
// encoding.
struct TestPatch {
    std::string name;
    std::string group;  // "checker", "grey", "primary", "secondary"
    CodeValue code{};
};

// The 24 patches of the classic colour checker (their published sRGB values,
// carried into the target's encoding with a Bradford adaptation from D65 to
// the target's white and clipped to its gamut), 11 greys from 0 to 100 %, and
// the primaries and secondaries at 100 % and 50 %.
std::vector<TestPatch> testPatches(const TargetSpace& target);

}  // namespace vexhue
