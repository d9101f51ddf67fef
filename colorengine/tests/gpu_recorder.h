// A recording stand-in for the graphics adapter's exports, linked into the
// engine tests in place of libvexgpu: every call is kept with its arguments,
// and results are chosen by the test.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vexhue::testing {

struct GpuCall {
    std::string name;  // "InitialGraphic", "SetCustom", "ResetGraphic"
    std::uint8_t type = 0;
    std::array<float, 12> matrix{};
    std::array<float, 3> gamma{};
    std::uint32_t modeWord = 0;
    bool hasParams = false;
    std::array<float, 7> params{};
};

struct GpuRecorder {
    std::vector<GpuCall> calls;
    std::uint8_t initialGraphicResult = 2;
    std::uint8_t setCustomResult = 1;
    std::uint8_t resetGraphicResult = 1;

    std::vector<GpuCall> callsNamed(const std::string& name) const;
};

GpuRecorder& gpuRecorder();

}  // namespace vexhue::testing
