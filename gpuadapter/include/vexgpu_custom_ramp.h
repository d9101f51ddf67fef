// What SetCustom loads, offered apart from the drivers so that tools
// describing the correction (a calibration profile's vcgt tag, the colour
// accuracy report) compute exactly what the adapter loads. On the Intel path:
// the gamma ramp, the correction matrix folded into its row sums, decoded
// with the mode curve and encoded with the panel's gammas, then shaped by the
// visual-mode parameters. On the NVIDIA path: the mode curve as input table,
// the matrix itself, and the panel's encoding shaped by the parameters as
// output table.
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

inline constexpr int nvidiaTableEntries = 1024;

// The two 1024-entry tables of an NvColorBlock; entry i belongs to input
// level i of 1023. The input table is the same for the three channels.
struct NvidiaColorTables {
    std::array<float, nvidiaTableEntries> input;
    std::array<std::array<float, nvidiaTableEntries>, 3> output;  // red, green, blue
};

// The tables of SetCustom type 1 for CscMatrix `m` (its offsets enter the
// output table), gammas `gamma3`, the mode word and the engine's parameter
// record (null: the defaults).
NvidiaColorTables nvidiaCustomTables(const float* m, const float* gamma3, std::uint32_t modeWord,
                                     const float* record7);

}  // namespace vexgpu
