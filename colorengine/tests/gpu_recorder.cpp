/*
 * Defines the adapter's three C entry points so that each call is appended, with its arguments, to
 * one process-wide recorder and answered with the result the test has put there. The list keeps
 * growing across tests in the same process until a test clears it, and no lock guards it.
 */
#include "gpu_recorder.h"

#include <algorithm>
#include <cstring>

#include "vexgpu.h"

namespace vexhue::testing {

GpuRecorder& gpuRecorder() {
    static GpuRecorder recorder;
    return recorder;
}

std::vector<GpuCall> GpuRecorder::callsNamed(const std::string& name) const {
    std::vector<GpuCall> named;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(named),
                 [&](const GpuCall& c) { return c.name == name; });
    return named;
}

}  // namespace vexhue::testing

using vexhue::testing::GpuCall;
using vexhue::testing::gpuRecorder;

extern "C" uint8_t InitialGraphic() {
    gpuRecorder().calls.push_back(GpuCall{"InitialGraphic"});
    return gpuRecorder().initialGraphicResult;
}

extern "C" uint8_t ResetGraphic(uint8_t type) {
    GpuCall call{"ResetGraphic"};
    call.type = type;
    gpuRecorder().calls.push_back(call);
    return gpuRecorder().resetGraphicResult;
}

extern "C" uint8_t SetCustom(uint8_t type, const float* matrix12, const float* gamma3,
                             uint32_t modeWord, float* engineParams7) {
    GpuCall call{"SetCustom"};
    call.type = type;
    // Copies 48 bytes here and 12 below, so callers must pass twelve and three readable floats.
    // The copies stay valid after the caller's buffers are gone.
    std::memcpy(call.matrix.data(), matrix12, sizeof call.matrix);
    std::memcpy(call.gamma.data(), gamma3, sizeof call.gamma);
    call.modeWord = modeWord;
    call.hasParams = engineParams7 != nullptr;
    if (engineParams7 != nullptr) {
        std::memcpy(call.params.data(), engineParams7, sizeof call.params);
    }
    gpuRecorder().calls.push_back(call);
    return gpuRecorder().setCustomResult;
}
