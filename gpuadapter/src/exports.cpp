// The library's exports: dispatch by vendor type to the Intel and NVIDIA
// builders. Every export answers its failure value for a type it does not
// list, before any driver is touched, and never lets an exception out.
#include <cstdint>
#include <initializer_list>

#include "intel_path.h"
#include "measured_response.h"
#include "module_state.h"
#include "nvidia_path.h"
#include "processor_probe.h"
#include "vexgpu.h"

namespace vexgpu {

namespace {

// SetCustom, SetColorTest and ModifyGraphic list only the first two, so type 8 gets their failure
// value; ResetGraphic and SetGraphic take all three.
constexpr std::uint8_t nvidiaType = 1;
constexpr std::uint8_t intelRamp = 2;
constexpr std::uint8_t intelRampAndExBlock = 8;

// Runs an export's body when every table it reads was passed; a missing
// table or any exception gives the export's failure value.
template <typename Result, typename Body>
Result guarded(Result failure, std::initializer_list<const void*> tables, Body body) noexcept {
    // Only null is tested. The caller must supply the full length of each table, since no size
    // travels with the pointers except the count of SetGraphicLUT.
    for (const void* table : tables) {
        if (table == nullptr) {
            return failure;
        }
    }
    // The function is noexcept, so an exception that got past this catch would end the process.
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// diag(1.0, 0.5, 1.0) with zero offsets: halves green.
constexpr float colorTestMatrix[12] = {1.0f, 0, 0, 0, 0.5f, 0, 0, 0, 1.0f, 0, 0, 0};

}  // namespace

}  // namespace vexgpu

using namespace vexgpu;

uint8_t InitialGraphic() {
    // Intel is asked first, so where both vendors would answer the result is 2 and NVAPI is not
    // initialised here. An exception also gives 255.
    return guarded<uint8_t>(255, {}, [] {
        if (intel::controlObjectAvailable()) {
            return uint8_t{2};
        }
        if (nvidia::initialize() != 0) {
            return uint8_t{255};
        }
        nvDisplayId = nvidiaInternalDisplayId;
        return uint8_t{1};
    });
}

uint8_t ResetGraphic(uint8_t type) {
    return guarded<uint8_t>(0, {}, [type]() -> uint8_t {
        switch (type) {
            case 0:
                // The Intel branch answers true once its control object exists, even when a write
                // failed, so NVIDIA is reset only where there is no such object.
                return intel::automaticReset() ? 1 : nvidia::automaticReset();
            case nvidiaType:
                return nvidia::reset();
            case intelRamp:
                return intel::reset();
            case intelRampAndExBlock:
                return intel::resetWithExBlock();
            default:
                return 0;
        }
    });
}

uint8_t SetCustom(uint8_t type, const float* matrix12, const float* gamma3, uint32_t modeWord,
                  float* engineParams7) {
    // engineParams7 is left out of the null test because a null record stands for the defaults.
    return guarded<uint8_t>(0, {matrix12, gamma3}, [&]() -> uint8_t {
        switch (type) {
            case nvidiaType:
                return nvidia::setCustom(matrix12, gamma3, modeWord, engineParams7);
            case intelRamp:
                return intel::setCustom(matrix12, gamma3, modeWord, engineParams7);
            default:
                return 0;
        }
    });
}

uint8_t SetGraphic(uint8_t type, const float* matrix12, float gR, float gG, float gB,
                   uint8_t code) {
    return guarded<uint8_t>(0, {matrix12}, [&]() -> uint8_t {
        switch (type) {
            case nvidiaType:
                return nvidia::setGraphic(matrix12, gR, gG, gB, code);
            case intelRamp:
                return intel::setGraphic(matrix12, gR, gG, gB, code);
            case intelRampAndExBlock:
                return intel::setGraphicWithExBlock(matrix12, gR, gG, gB, code);
            default:
                return 0;
        }
    });
}

// 1 after a successful write and 0 after a failed one, for both vendors.
int32_t SetColorTest(uint8_t type) {
    // An exception also gives -1, which keeps it apart from the 0 of a failed driver write.
    return guarded<int32_t>(-1, {}, [type]() -> int32_t {
        switch (type) {
            case nvidiaType:
                return nvidia::setGraphic(colorTestMatrix, 2.2f, 2.2f, 2.2f, 1);
            case intelRamp:
                // Green's row sum is 0.5, so its top ramp entry is 0.5^(1/2.2), about 0.73 of full
                // scale, while red and blue reach 1.0.
                return intel::setGraphic(colorTestMatrix, 2.2f, 2.2f, 2.2f, 1);
            default:
                return -1;
        }
    });
}

uint8_t SourceCSC(const float* scales3, const float* matrix12, const float* gamma3, uint8_t code) {
    // No type is taken: the call goes to the Intel path whichever vendor InitialGraphic reported.
    return guarded<uint8_t>(0, {scales3, matrix12, gamma3},
                            [&] { return intel::sourceCsc(scales3, matrix12, gamma3, code); });
}

uint8_t SetLUT(uint8_t, const float* r256, const float* g256, const float* b256) {
    // Each table needs 256 floats, as the ramp builder reads indices 0 to 255 of all three.
    return guarded<uint8_t>(0, {r256, g256, b256}, [&] { return intel::setLut(r256, g256, b256); });
}

uint8_t ModifyGraphic(uint8_t type, const float* matrix12, const float* exponents4) {
    return guarded<uint8_t>(0, {matrix12, exponents4}, [&]() -> uint8_t {
        switch (type) {
            case nvidiaType:
                return nvidia::modifyGraphic(matrix12, exponents4);
            case intelRamp:
                return intel::modifyGraphic(matrix12, exponents4);
            default:
                return 0;
        }
    });
}

uint8_t GetIntelGenCode() {
    // The failure value 2 equals the answer for generations up to 10, so a caller cannot tell the
    // two apart.
    return guarded<uint8_t>(2, {}, [] { return intelGenCodeFromBrand(brandString()); });
}

bool SetGraphicExp(uint8_t type, float* matrix12, float* r256, float* g256, float* b256,
                   uint8_t code) {
    return guarded(false, {matrix12, r256, g256, b256}, [&] {
        // The type is tested before the Intel call, so another type gives false without opening
        // the control object.
        return type == intelRamp && intel::setGraphicExp(matrix12, r256, g256, b256, code) == 1;
    });
}

bool SetGraphicLUT(uint8_t type, float* matrix12, float* points, int32_t count, uint8_t code) {
    return guarded(false, {matrix12, points}, [&] {
        // count is passed on as it came; only the pointers are tested here.
        return setMeasuredResponseCorrection(type, matrix12, points, count, code);
    });
}
