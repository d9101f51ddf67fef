/*
 * Computes the correction for a record and mode, passes it to SetCustom and turns the outcome into
 * a status code; an unsupported mode returns before any graphics call.
 */
#include "mode_application.h"

#include "vexgpu.h"

namespace vexhue {

std::int32_t applyMode(const CalibrationRecord& record, std::uint16_t mode,
                       EngineColorParameter* params, std::uint16_t visualFlag) {
    const auto fitKelvin =
        params != nullptr ? std::optional<float>(params->colorTemperature) : std::nullopt;
    const auto correction = modeCorrection(record, mode, fitKelvin, visualFlag);
    if (!correction) {
        return -3;
    }
    // A nonzero visualFlag skips this call and goes straight to SetCustom.
    if (visualFlag == 0) {
        InitialGraphic();
    }
    const std::uint8_t type = correction->graphicsType;
    const bool accepted = SetCustom(type, correction->transform.data(), correction->gamma.data(),
                                    correction->modeWord, reinterpret_cast<float*>(params)) == 1;
    if (accepted) {
        return 0;
    }
    return type == 1 ? -1 : -2;
}

}  // namespace vexhue
