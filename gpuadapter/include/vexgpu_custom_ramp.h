// The gamma ramp of SetCustom on the Intel path: the correction matrix folded
// into its row sums, decoded with the mode curve and encoded with the panel's
// gammas, then shaped by the visual-mode parameters. Offered apart from the
// drivers so that tools describing the correction (a calibration profile's
// vcgt tag) compute exactly what the adapter loads.
#pragma once

#include <array>
#include <cstdint>

namespace vexgpu {

// 768 16-bit entries, red 0-255, green 256-511, blue 512-767; full scale
// 65280 (255 x 256).
using GammaRamp = std::array<std::uint16_t, 3 * 256>;

// The ramp for CscMatrix `m`, gammas `gamma3`, the mode word and the engine's
// parameter record (null: the defaults). The full-scale guard runs first and
// writes the gains it raises back into `record7` when one is given.
GammaRamp intelCustomRamp(const float* m, const float* gamma3, std::uint32_t modeWord,
                          float* record7);

}  // namespace vexgpu
