// What the window draws of the panel's correction, computed from the
// calibration record with the engine's read-only parts, never by applying
// anything: the record the engine would use, its supported modes, the three
// tone curves the graphics adapter loads for a setting, and the native and
// target gamuts in CIE 1931 xy.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexgpu_custom_ramp.h"
#include "vexhue_record_check.h"
#include "visual_mode.h"

namespace vexa::settings {

struct PanelIdentity {
    int week = 0;
    int year = 0;             // EDID byte 17: years since 1990
    std::string edidName;     // the EDID's monitor name descriptor, "" without one
    std::string pnpId;        // e.g. "VXA1402"
    std::string model = "0";  // the machine's model name
    bool found = false;       // an internal panel with an EDID was found
};

// The internal panel (first connected eDP or DSI connector) and the model.
PanelIdentity probePanel();

struct PanelRecordFacts {
    vexhue::RecordCheck check;
    std::vector<std::uint8_t> bytes;  // the record the engine would use; empty: none
    bool fromGolden = false;
    std::uint16_t supportedModes = 0;
    std::uint16_t tableLength = 0;

    bool usable() const { return !bytes.empty(); }
};

// Checks and reads the panel's calibration record beside this program, else
// the model's golden record, as the engine chooses between them.
PanelRecordFacts readPanelRecord(const PanelIdentity& panel);

// A sentence on a record state, e.g. "damaged (its checksum is wrong)".
std::string describeRecordState(vexhue::RecordState state);

struct Chromaticity {
    double x = 0;
    double y = 0;
};

struct Gamut {
    Chromaticity red, green, blue, white;
};

// The ramps the Intel path loads for `mode` alone, or with the visual-mode
// values when given. Nothing for a mode the record does not support, a
// record of the NVIDIA path (whose tables carry a matrix too) or degenerate
// measurements.
std::optional<vexgpu::GammaRamp> correctionCurves(const std::vector<std::uint8_t>& record,
                                                  std::uint16_t mode,
                                                  const std::optional<VisualParameters>& visual);

// The panel's measured primaries and white.
std::optional<Gamut> nativeGamut(const std::vector<std::uint8_t>& record);

// The colour space the mode aims at, with the white of `kelvin` when the
// visual-mode values apply (6500 K: the mode's own white).
std::optional<Gamut> targetGamut(std::uint16_t mode, std::optional<std::int32_t> kelvin);

// The xy of an XYZ triple; nothing for black.
std::optional<Chromaticity> chromaticityOf(double X, double Y, double Z);

}  // namespace vexa::settings
