// A recording test double of the Intel graphics control object: an in-process
// COM server (recording-control-object.so) that records every call with the
// bytes it was given and answers as the test configures it. The test reaches
// its state through recordingControl(), looked up in the loaded module.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "com/com_types.h"

// {0B9C3D41-7E25-4A6F-8C13-5D2E9F47A6B0}
inline constexpr CLSID CLSID_RecordingControl = {
    0x0B9C3D41, 0x7E25, 0x4A6F, {0x8C, 0x13, 0x5D, 0x2E, 0x9F, 0x47, 0xA6, 0xB0}};

enum class Slot {
    QueryDisplayDevice = 12,
    LoadGammaRamp = 26,
    GetDeviceBlock = 43,
    SetDeviceBlock = 44
};

struct RecordedCall {
    Slot slot;
    // QueryDisplayDevice
    std::u16string displayName;
    std::uint32_t bstrByteLength = 0;  // the BSTR's length prefix
    std::uint32_t index = 0;
    // LoadGammaRamp: first two arguments; blocks: 0 and the size
    std::uint32_t first = 0, size = 0;
    GUID block{};
    std::uint32_t statusAtCall = 0;
    // The ramp or block bytes as the caller handed them over.
    std::vector<std::uint8_t> bytes;
};

struct DisplayAnswer {
    std::uint32_t deviceId, kind, flags;
};

struct RecordingControl {
    // Answers.
    HRESULT createResult = S_OK;
    std::map<std::pair<std::u16string, std::uint32_t>, DisplayAnswer> displays;
    HRESULT queryResult = S_OK, loadResult = S_OK, getResult = S_OK, setResult = S_OK;
    // Bytes GetDeviceBlock writes over the caller's block (by block size), if any.
    std::map<std::uint32_t, std::vector<std::uint8_t>> readImages;

    // Records.
    std::vector<RecordedCall> calls;
    int objectsCreated = 0;
    int liveReferences = 0;  // references held on created objects

    std::vector<RecordedCall> callsTo(Slot slot) const {
        std::vector<RecordedCall> out;
        for (const auto& call : calls) {
            if (call.slot == slot) {
                out.push_back(call);
            }
        }
        return out;
    }
};

extern "C" RecordingControl* recordingControl();
