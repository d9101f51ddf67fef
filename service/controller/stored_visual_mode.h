// The names under which the visual-mode record is kept in the settings store:
// the six values as decimal texts, the temperature as a DWORD.
#pragma once

#include "vexhue.h"

namespace tinto {

struct StoredFloat {
    const wchar_t* name;
    float VisualModeColorParameter::*field;
};

// In the order ApplyColorProfile reads them.
inline constexpr StoredFloat kStoredFloats[] = {
    {L"CurrentRed", &VisualModeColorParameter::redGain},
    {L"CurrentGreen", &VisualModeColorParameter::greenGain},
    {L"CurrentBlue", &VisualModeColorParameter::blueGain},
    {L"CurrentBrightness", &VisualModeColorParameter::brightness},
    {L"CurrentContrast", &VisualModeColorParameter::contrast},
    {L"CurrentGamma", &VisualModeColorParameter::gamma},
};

inline constexpr wchar_t kStoredTemperature[] = L"CurrentColorTemperature";

}  // namespace tinto
