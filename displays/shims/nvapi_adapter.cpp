/*
 * Answers NVAPI's initialise and colour calls through backends opened on demand. initialize()
 * opens one just to prove that the panel can be driven; colorControl() opens another once a call
 * has passed its checks, so none is held between calls. The initialised flag, which initialize()
 * must set first, and the running count of colour calls persist.
 */
#include "nvapi_adapter.h"

#include "shim_load.h"
#include "sim_files.h"
#include "vendor_translation.h"

namespace vexa::displays {

namespace {

namespace nv = vexa::nvapi;

// NVAPI's "no NVIDIA display" status.
constexpr NvStatus noDisplay = -6;

NvStatus answer(const NvapiSetup& setup, const std::string& call, NvStatus status) {
    if (!setup.callLogFolder.empty()) {
        simfiles::logCall(setup.callLogFolder, call + " -> " + std::to_string(status));
    }
    return status;
}

// Pointers are only compared here. The input table must start the data block and the output table
// follow it directly, which bounds the table copies in requestOf().
bool tablesInOneDataBlock(const NvColorBlock& block) {
    const auto* data = static_cast<const std::uint8_t*>(block.data);
    return data != nullptr && block.dataBytes == nv::colorDataBytes &&
           reinterpret_cast<const std::uint8_t*>(block.inputTable) == data &&
           reinterpret_cast<const std::uint8_t*>(block.outputTable) == data + nv::colorTableBytes;
}

DriverBlock sentBlock(const char* name, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {"nvapi", name, {bytes, bytes + size}};
}

// The tables first, the block that refers to them last.
ColorLoad requestOf(const NvColorBlock& block, const Capabilities& output) {
    ColorLoad request;
    if (!output.keepsDriverBlocks) {
        // Comes before the raw blocks are added, because the assignment replaces the whole
        // request.
        request = loadFromNvBlock(block, output);
    }
    request.sent.push_back(sentBlock("input-table.bin", block.inputTable, nv::colorTableBytes));
    request.sent.push_back(sentBlock("output-table.bin", block.outputTable, nv::colorTableBytes));
    // Copied with its pointers as they stand; the table contents travel in the two entries above.
    request.sent.push_back(sentBlock("color-block.bin", &block, sizeof block));
    return request;
}

}  // namespace

NvStatus NvapiLibrary::initialize() {
    const NvapiSetup setup = setup_();
    if (setup.initializeFailure) {
        return answer(setup, "Initialize", *setup.initializeFailure);
    }
    std::string why;
    // The opened backend is a temporary, closed again as soon as the test is done.
    if (!open_(why)) {
        if (setup.recordLoads) {
            std::call_once(unsupportedReported_, [&] { reportDisplayProblem(why); });
        }
        return answer(setup, "Initialize", noDisplay);
    }
    initialized_ = true;
    return answer(setup, "Initialize", nv::ok);
}

NvStatus NvapiLibrary::colorControl(std::uint32_t displayId, NvColorBlock* block) {
    const NvapiSetup setup = setup_();
    const std::string call = "ColorControl " + simfiles::hex(displayId);
    // Counted before any check, so rejected calls use up an answer too. With answers {-1, 0, -3}
    // the first call returns -1, the second works normally, the third returns -3 and later ones
    // work normally.
    const std::size_t n = colorCalls_++;
    if (n < setup.colorAnswers.size() && setup.colorAnswers[n] != nv::ok) {
        return answer(setup, call, setup.colorAnswers[n]);
    }
    if (!initialized_) {
        return answer(setup, call, nv::apiNotInitialized);
    }
    if (block == nullptr) {
        return answer(setup, call, nv::invalidArgument);
    }
    // Checked before the other fields are read, since their layout depends on the version.
    if (block->version != nv::colorBlockVersion) {
        return answer(setup, call, nv::incompatibleStructVersion);
    }
    if (displayId != setup.panelId || !tablesInOneDataBlock(*block)) {
        return answer(setup, call, nv::invalidArgument);
    }
    std::string why;
    // Opened last, so a rejected call never reaches the display.
    const auto backend = open_(why);
    if (!backend) {
        if (setup.recordLoads) {
            reportDisplayProblem(why);
        }
        return answer(setup, call, noDisplay);
    }
    const ColorLoad request = requestOf(*block, backend->capabilities());
    return answer(setup, call,
                  loadThroughShim(*backend, request, setup.recordLoads) ? nv::ok : nv::error);
}

void* nvapiFunction(std::uint32_t id, NvInitializeFn initialize, NvColorControlFn colorControl) {
    switch (id) {
        case nv::initializeId:
            return reinterpret_cast<void*>(initialize);
        case nv::colorControlId:
            return reinterpret_cast<void*>(colorControl);
        default:
            return nullptr;
    }
}

}  // namespace vexa::displays
