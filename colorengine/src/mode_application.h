// The one step that reaches the graphics adapter: a record, a colour mode and
// optional visual-mode parameters become a SetCustom call.
#pragma once

#include <cstdint>

#include "calibration_record.h"
#include "mode_correction.h"
#include "vexhue.h"

namespace vexhue {

// 0 accepted, -1 NVIDIA path rejected, -2 Intel path rejected, -3 mode not
// supported (not exactly one bit, or not in the record's supportedModes).
// `params` may be null (the mode alone); the Intel path may rewrite its gains.
std::int32_t applyMode(const CalibrationRecord& record, std::uint16_t mode,
                       EngineColorParameter* params, std::uint16_t visualFlag);

}  // namespace vexhue
