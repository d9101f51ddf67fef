#include "mode_application.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "color_transform.h"
#include "vexgpu.h"

namespace vexhue {
namespace {

// Graphics path 1 (NVIDIA) serves records with 1024-entry tables.
std::uint8_t graphicsType(const CalibrationRecord& record) {
    return record.tableLength() == 1024 ? 1 : 2;
}

}  // namespace

float fitTemperature(float kelvin) {
    if (std::isnan(kelvin)) {
        return 6500.0f;
    }
    // Clamp before truncating so the conversion to an integer stays defined.
    const float clamped = std::clamp(kelvin, kMinDaylightKelvin, kMaxDaylightKelvin);
    return static_cast<float>(static_cast<std::int32_t>(clamped));
}

std::int32_t applyMode(const CalibrationRecord& record, std::uint16_t mode,
                       EngineColorParameter* params, std::uint16_t visualFlag) {
    if ((mode & record.supportedModes()) == 0 || std::popcount(mode) != 1) {
        return -3;
    }
    CscMatrix transform{};
    if (params == nullptr) {
        transform = buildModeTransform(record, mode);
    } else {
        const Chromaticity white = daylightWhite(fitTemperature(params->colorTemperature));
        const auto fitted = fitModeMatrix(record.measuredPatches(), mode, white);
        std::copy(fitted.begin(), fitted.end(), transform.begin());
    }
    const Xyz offsets = record.channelOffsets();
    std::copy(offsets.begin(), offsets.end(), transform.begin() + 9);

    if (visualFlag == 0) {
        InitialGraphic();
    }
    const std::uint32_t modeWord = (static_cast<std::uint32_t>(visualFlag) << 16) | mode;
    const Xyz gamma = record.panelGamma();
    const std::uint8_t type = graphicsType(record);
    const bool accepted = SetCustom(type, transform.data(), gamma.data(), modeWord,
                                    reinterpret_cast<float*>(params)) == 1;
    if (accepted) {
        return 0;
    }
    return type == 1 ? -1 : -2;
}

}  // namespace vexhue
