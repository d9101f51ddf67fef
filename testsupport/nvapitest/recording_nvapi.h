// A recording test double of the NVAPI library (recording-nvapi.so): answers
// the initialise and colour functions as the test configures it and records
// every call with the bytes it was given. The test reaches its state through
// recordingNvapi(), looked up in the loaded module.
#pragma once

#include <cstdint>
#include <vector>

#include "nvapi/nvapi_types.h"

struct RecordedColorCall {
    std::uint32_t displayId = 0;
    std::vector<std::uint8_t> block;   // the 176 bytes as handed over
    std::vector<float> input, output;  // 3072 floats each, read through the block's pointers
    bool tablesInDataBlock = false;    // input at data, output at data + 12288
};

struct RecordingNvapi {
    // Answers.
    bool offerInitialize = true, offerColorControl = true;
    NvStatus initializeStatus = 0;
    std::vector<NvStatus> colorStatuses;  // answered in turn, then colorStatus
    NvStatus colorStatus = 0;

    // Records.
    int initializeCalls = 0;
    std::vector<RecordedColorCall> colorCalls;
};

extern "C" RecordingNvapi* recordingNvapi();
