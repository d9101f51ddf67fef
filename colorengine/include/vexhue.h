// vexhue: the colour engine. Turns the panel's calibration record
// (DisplayColorProfile.bin beside the calling program), a colour mode and
// visual-mode adjustments into a correction for the graphics adapter, and
// publishes colour modes as ICC profiles.
//
// Colour modes: 1 Adobe RGB, 2 sRGB, 4 DCI-P3 (D65 white), 8 DCI-P3 (DCI
// white), 16 Rec 709, 32 SMPTE-C; exactly one bit set.
//
// Status of SetColor, SetColorMode and SetColorUI:
//   0      the graphics adapter accepted the correction, or no usable golden
//          record existed and the reset to the native response succeeded
//   -1/-2  the NVIDIA (-1) or Intel (-2) path rejected the correction
//   -3     the mode has not exactly one bit set or the record does not support it
//   -99    no usable golden record and the native reset failed
//   >= 0x10000  a golden record Golden_<model>.bin was applied:
//          reason << 24 | 0x10000 | golden status << 8 | (mode & 0xFF), where
//          reason 0 = panel record for another panel or damaged, 1 = no
//          calibration file, 2 = unreadable or empty file, and golden status
//          0..3 stands for 0, -1, -2, -3.
//
// Errors of the colour arithmetic (degenerate measured patches, a mode code
// outside the six known ones without a stored matrix that serves it) are
// raised as std::logic_error with the engine's message, for instance
// "Can't invert matrix  (determinant=0)"; SetColor, SetColorMode,
// SetColorUI and EnableICC let them reach the caller.
//
// Messages are written to standard output, ICC validation findings to
// standard error. No call keeps state between calls.
#pragma once

#include <cstdint>
#include <string>

#define VEXHUE_API __attribute__((visibility("default")))

// The service's visual-mode record (28 bytes). Neutral values are 0.5 for
// brightness, contrast and the gains.
struct VisualModeColorParameter {
    float brightness;
    float contrast;
    float gamma;
    float redGain;
    float greenGain;
    float blueGain;
    int32_t colorTemperature;  // kelvin
};

// The engine's converted record, as the graphics adapter receives it.
struct EngineColorParameter {
    float brightness;
    float contrast;
    float gamma;
    float redGain;
    float greenGain;
    float blueGain;
    float colorTemperature;  // kelvin
};

static_assert(sizeof(VisualModeColorParameter) == 28);
static_assert(sizeof(EngineColorParameter) == 28);

// Applies `mode`; with a non-zero visualFlag together with `params` (a null
// `params` applies the mode alone). Temperatures are clamped into
// 4000-25000 K.
extern "C" VEXHUE_API int32_t SetColor(int32_t panelWeek, int32_t panelYear, uint16_t mode,
                                       std::wstring modelName, uint16_t visualFlag,
                                       VisualModeColorParameter* params);
// SetColor with visualFlag 0: the mode alone.
extern "C" VEXHUE_API int32_t SetColorMode(int32_t panelWeek, int32_t panelYear, uint16_t mode,
                                           std::wstring modelName);
// As SetColor with an already converted record and no model name: the golden
// file looked up is "Golden_.bin".
extern "C" VEXHUE_API int32_t SetColorUI(int32_t panelWeek, int32_t panelYear, uint8_t mode,
                                         int32_t visualFlag, EngineColorParameter* params);
// Resets the display to its native response: 1 success, 0 failure.
extern "C" VEXHUE_API uint8_t Reset();
// Switches calibration management on: 0, or -1 when that failed.
extern "C" VEXHUE_API int32_t EnableWCS();
// Switches per-user profiles of the panel's monitor off: 0, or -4.
extern "C" VEXHUE_API int32_t DisableICC();
// Writes an ICC profile for `mode` named profileName + mode suffix into the
// system colour directory and associates it with the panel: 0, or -1 no
// calibration file, -2 unreadable or empty, -3 another panel, -4 damaged.
extern "C" VEXHUE_API int32_t EnableICC(int32_t panelWeek, int32_t panelYear, uint8_t mode,
                                        std::string profileName);
// a + b, wrapping.
extern "C" VEXHUE_API int32_t ADD(int32_t a, int32_t b);
