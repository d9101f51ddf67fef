// What the engine sends the graphics adapter for a colour mode: the path, the
// correction matrix with the record's offsets, the panel's gammas and the
// mode word of the SetCustom call.
#pragma once

#include <cstdint>
#include <optional>

#include "calibration_record.h"
#include "color_transform.h"

namespace vexhue {

struct ModeCorrection {
    std::uint8_t graphicsType = 2;  // 1 NVIDIA (1024-entry tables), 2 Intel
    CscMatrix transform{};
    Xyz gamma{};
    std::uint32_t modeWord = 0;  // visualFlag << 16 | mode
};

// Nothing when the mode is not exactly one bit or not in the record's
// supportedModes. Without `fitKelvin` the mode's own transform is used (the
// stored matrix where it serves); with it the matrix is fitted to the
// daylight white of that temperature.
std::optional<ModeCorrection> modeCorrection(const CalibrationRecord& record, std::uint16_t mode,
                                             std::optional<float> fitKelvin,
                                             std::uint16_t visualFlag);

// The temperature the fit aims at: clamped into 4000-25000 K and truncated
// to whole kelvin; NaN counts as 6500 K.
float fitTemperature(float kelvin);

}  // namespace vexhue
