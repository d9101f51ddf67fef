/*
 * Gathers what a colour mode needs for the adapter: a matrix, either the mode's own or one fitted
 * to a daylight white, then offsets, gammas and mode word from the record and arguments. The mode
 * is checked first, so an unsupported one costs no matrix work.
 */
#include "mode_correction.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vexhue {
namespace {

// Graphics path 1 (NVIDIA) serves records with 1024-entry tables.
std::uint8_t graphicsType(const CalibrationRecord& record) {
    return record.tableLength() == 1024 ? 1 : 2;
}

}  // namespace

float fitTemperature(float kelvin) {
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(kelvin)) {
        return 6500.0f;
    }
    // Clamp before truncating so the conversion to an integer stays defined.
    const float clamped = std::clamp(kelvin, kMinDaylightKelvin, kMaxDaylightKelvin);
    // Drops the fraction, so 6500.9 becomes 6500.
    return static_cast<float>(static_cast<std::int32_t>(clamped));
}

std::optional<ModeCorrection> modeCorrection(const CalibrationRecord& record, std::uint16_t mode,
                                             std::optional<float> fitKelvin,
                                             std::uint16_t visualFlag) {
    if ((mode & record.supportedModes()) == 0 || std::popcount(mode) != 1) {
        return std::nullopt;
    }
    ModeCorrection correction;
    if (!fitKelvin) {
        correction.transform = buildModeTransform(record, mode);
    } else {
        const Chromaticity white = daylightWhite(fitTemperature(*fitKelvin));
        const auto fitted = fitModeMatrix(record.measuredPatches(), mode, white);
        std::copy(fitted.begin(), fitted.end(), correction.transform.begin());
    }
    const Xyz offsets = record.channelOffsets();
    // The matrix fills the first nine elements and the offsets follow, whichever branch supplied
    // the matrix.
    std::copy(offsets.begin(), offsets.end(), correction.transform.begin() + 9);
    correction.gamma = record.panelGamma();
    correction.graphicsType = graphicsType(record);
    // Flag 2 with mode 4 gives 0x00020004.
    correction.modeWord = (static_cast<std::uint32_t>(visualFlag) << 16) | mode;
    return correction;
}

}  // namespace vexhue
