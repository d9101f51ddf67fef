// vexgpu: loads colour corrections into the display pipeline (gamma ramps,
// 1024-entry tables, colour-space-conversion matrices) through the Intel
// graphics control object or NVAPI.
//
// type: 1 NVIDIA, 2 Intel gamma ramp, 8 Intel gamma ramp plus the extended
// matrix block. A matrix is a CscMatrix: twelve floats, a 3x3 matrix in row
// order (row 0 gives red output) then the red, green and blue offsets. Flags
// are 1 for success and 0 for failure. No export throws.
#pragma once

#include <cstdint>

#define VEXGPU_API __attribute__((visibility("default")))

// 2 Intel control object available, 1 NVIDIA initialised, 255 neither.
extern "C" VEXGPU_API uint8_t InitialGraphic();
// type 0 resets whichever vendor is present.
extern "C" VEXGPU_API uint8_t ResetGraphic(uint8_t type);
// engineParams7: brightness, contrast, gamma, red, green, blue gain, temperature;
// null means 0.0, 1.0, 2.2, 1.0, 1.0, 1.0. The Intel path may rewrite the gains.
extern "C" VEXGPU_API uint8_t SetCustom(uint8_t type, const float* matrix12, const float* gamma3,
                                        uint32_t modeWord, float* engineParams7 /* may be null */);
extern "C" VEXGPU_API uint8_t SetGraphic(uint8_t type, const float* matrix12, float gR, float gG,
                                         float gB, uint8_t code);
// 1 after a successful write, 0 after a failed one, -1 for a type other than 1 and 2.
extern "C" VEXGPU_API int32_t SetColorTest(uint8_t type);
extern "C" VEXGPU_API uint8_t SourceCSC(const float* scales3, const float* matrix12,
                                        const float* gamma3, uint8_t code);
extern "C" VEXGPU_API uint8_t SetLUT(uint8_t unused, const float* r256, const float* g256,
                                     const float* b256);
// exponents4: source exponent, red, green, blue.
extern "C" VEXGPU_API uint8_t ModifyGraphic(uint8_t type, const float* matrix12,
                                            const float* exponents4);
// 2 up to generation 10, 8 for generation 11, 16 from generation 12 on.
extern "C" VEXGPU_API uint8_t GetIntelGenCode();
VEXGPU_API bool SetGraphicExp(uint8_t type, float* matrix12, float* r256, float* g256, float* b256,
                              uint8_t code);
// points: count records of (level, red, green, blue).
VEXGPU_API bool SetGraphicLUT(uint8_t type, float* matrix12, float* points, int32_t count,
                              uint8_t code);
