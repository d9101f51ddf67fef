/*
 * Hands out two functions by identifier, and both work on one static state object that the test
 * configures and reads through the exported accessor. A colour call is recorded first and its
 * answer is chosen afterwards from the number of calls recorded.
 */
#include "recording_nvapi.h"

#include <cstring>

namespace {

RecordingNvapi state;

NvStatus initialize() {
    ++state.initializeCalls;
    return state.initializeStatus;
}

NvStatus colorControl(std::uint32_t displayId, NvColorBlock* block) {
    RecordedColorCall call;
    call.displayId = displayId;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(block);
    // Block and tables are copied, so the record stays valid when the caller reuses its buffers.
    call.block.assign(bytes, bytes + sizeof(NvColorBlock));
    const std::size_t floats = vexa::nvapi::colorTableBytes / sizeof(float);
    call.input.assign(block->inputTable, block->inputTable + floats);
    call.output.assign(block->outputTable, block->outputTable + floats);
    call.tablesInDataBlock =
        block->inputTable == block->data &&
        reinterpret_cast<std::uint8_t*>(block->outputTable) ==
            static_cast<std::uint8_t*>(block->data) + vexa::nvapi::colorTableBytes;
    state.colorCalls.push_back(std::move(call));
    // The index counts from zero: with two entries in colorStatuses, calls 0 and 1 take them and
    // the third call gets colorStatus.
    const std::size_t answered = state.colorCalls.size() - 1;
    return answered < state.colorStatuses.size() ? state.colorStatuses[answered]
                                                 : state.colorStatus;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) RecordingNvapi* recordingNvapi() {
    return &state;
}

extern "C" __attribute__((visibility("default"))) void* nvapi_QueryInterface(std::uint32_t id) {
    if (id == vexa::nvapi::initializeId && state.offerInitialize) {
        return reinterpret_cast<void*>(&initialize);
    }
    if (id == vexa::nvapi::colorControlId && state.offerColorControl) {
        return reinterpret_cast<void*>(&colorControl);
    }
    return nullptr;
}
