// The Intel builders: one per operation that reaches the Intel control object.
// Each opens its own object scope and returns the export's flag.
#pragma once

#include <cstdint>

namespace vexgpu::intel {

// Whether the control object can be created (it is released again at once).
bool controlObjectAvailable();

// SetCustom type 2. record7 may be null; gains rewritten by the full-scale
// guard go back into it.
std::uint8_t setCustom(const float* m, const float* gamma3, std::uint32_t modeWord, float* record7);
// SetGraphic type 2 and SetColorTest type 2.
std::uint8_t setGraphic(const float* m, float gR, float gG, float gB, std::uint8_t code);
// SetGraphic type 8: ramp from the gammas, then the extended matrix block.
std::uint8_t setGraphicWithExBlock(const float* m, float gR, float gG, float gB, std::uint8_t code);
// SetGraphicExp type 2: one exponent per channel and level.
std::uint8_t setGraphicExp(const float* m, const float* r256, const float* g256, const float* b256,
                           std::uint8_t code);
std::uint8_t setLut(const float* r256, const float* g256, const float* b256);
std::uint8_t sourceCsc(const float* scales3, const float* m, const float* gamma3,
                       std::uint8_t code);
// ModifyGraphic type 2; exponents4: source exponent, red, green, blue.
std::uint8_t modifyGraphic(const float* m, const float* exponents4);
// ResetGraphic types 2 and 8.
std::uint8_t reset();
std::uint8_t resetWithExBlock();

// The Intel branch of the automatic reset: true when the object existed (and
// the linear ramp and identity matrix were sent), false when there is none.
bool automaticReset();

}  // namespace vexgpu::intel
