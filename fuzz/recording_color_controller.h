// A recording colour controller for the service's command handlers: it keeps
// what each handler asked of it and answers with results the fuzz input
// chooses, so the handlers' decoding and replies can be checked without a
// panel, child programs or the registry store. Linked in place of the real
// controller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "color_controller.h"

namespace vexa::fuzz {

struct VisualModeCall {
    tinto::DWORD profile = 0;
    tinto::DWORD supportProfile = 0;
    VisualModeColorParameter parameters{};
    std::int32_t syncIcc = 0;
};

struct ControllerRecord {
    // What the controllers answer.
    bool currentProfileExists = false;
    tinto::DWORD refreshExitCode = 0;
    std::int32_t visualModeResult = 0;
    bool visualModeThrows = false;

    // What the handlers asked.
    int controllersAlive = 0;
    bool modelNameRead = false;
    std::vector<tinto::DWORD> appliedProfiles;
    std::vector<tinto::DWORD> storedCurrentProfiles;
    std::optional<VisualModeCall> visualMode;
    std::vector<VisualModeCall> storedVisualModes;  // syncIcc unused
};

ControllerRecord& controllerRecord();

// The model name the recording controller reads, and the configuration file
// every controller names: it gives that model the default profile below.
inline constexpr wchar_t kRecordedModelName[] = L"Vexa Book";
inline constexpr tinto::DWORD kRecordedDefaultProfile = 7;

}  // namespace vexa::fuzz
