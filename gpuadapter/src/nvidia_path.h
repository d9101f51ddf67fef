// The NVIDIA builders, reached through NVAPI: one per operation of type 1.
// Each fills one NvColorBlock (a 3x4 matrix and a 1024-entry input and output
// table), makes one colour call and returns the export's flag. They send
// nvDisplayId (module_state.h) except the resets, which send 0x80061080
// themselves.
#pragma once

#include <cstdint>

namespace vexgpu::nvidia {

// NVAPI's initialise call: 0 when NVAPI is ready.
std::int32_t initialize();

// SetCustom type 1; record7 may be null (the defaults are used).
std::uint8_t setCustom(const float* m, const float* gamma3, std::uint32_t modeWord,
                       const float* record7);
// SetGraphic type 1 and SetColorTest type 1.
std::uint8_t setGraphic(const float* m, float gR, float gG, float gB, std::uint8_t code);
// ModifyGraphic type 1; exponents4: source exponent, red, green, blue.
std::uint8_t modifyGraphic(const float* m, const float* exponents4);
// SetGraphicLUT type 1: the output table is the inverse response, one
// 1024-entry table per channel.
std::uint8_t setMeasuredCorrection(const float* m, const float* const (&inverse)[3],
                                   std::uint8_t code);
// ResetGraphic type 1.
std::uint8_t reset();
// The NVIDIA branch of the automatic reset (ResetGraphic type 0 without Intel).
std::uint8_t automaticReset();

}  // namespace vexgpu::nvidia
