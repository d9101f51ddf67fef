// The engine's exported operations. Every call reads the calibration file as
// it is at that moment (from memory while the file is unchanged), works on its
// own copy and keeps nothing else.
#include <cstdio>
#include <string>
#include <vector>

#include "calibration_record.h"
#include "color_association.h"
#include "display/drm_connectors.h"
#include "golden_fallback.h"
#include "icc_creation.h"
#include "mode_application.h"
#include "panel_record.h"
#include "vexgpu.h"
#include "vexhue.h"
#include "visual_parameters.h"

namespace vexhue {
namespace {

// The low byte of every wide character.
std::string narrow(const std::wstring& wide) {
    std::string text;
    for (const wchar_t c : wide) {
        text.push_back(static_cast<char>(static_cast<std::uint32_t>(c) & 0xFF));
    }
    return text;
}

// Steps shared by SetColor and SetColorUI once the parameters are converted:
// `params` null applies the mode alone.
std::int32_t applyWithPanelRecord(std::int32_t panelWeek, std::int32_t panelYear,
                                  std::uint16_t mode, const std::string& goldenSuffix,
                                  EngineColorParameter* params, std::uint16_t visualFlag) {
    const PanelRecord panel = loadPanelRecord(panelWeek, panelYear);
    if (!panel.usable) {
        return useGoldenRecord(mode, goldenSuffix, panel.reason);
    }
    const CalibrationRecord record(panel.bytes);
    return params != nullptr ? applyMode(record, mode, params, visualFlag)
                             : applyMode(record, mode, nullptr, 0);
}

}  // namespace
}  // namespace vexhue

using namespace vexhue;

extern "C" int32_t SetColor(int32_t panelWeek, int32_t panelYear, uint16_t mode,
                            std::wstring modelName, uint16_t visualFlag,
                            VisualModeColorParameter* params) {
    const bool withParameters = visualFlag != 0 && params != nullptr;
    EngineColorParameter engine{};
    if (params != nullptr) {
        engine = convertParameters(*params, withParameters);
    }
    const std::string suffix = narrow(modelName);
    return applyWithPanelRecord(panelWeek, panelYear, mode, suffix,
                                withParameters ? &engine : nullptr, visualFlag);
}

extern "C" int32_t SetColorMode(int32_t panelWeek, int32_t panelYear, uint16_t mode,
                                std::wstring modelName) {
    VisualModeColorParameter neutral{0.0f, 1.0f, 2.2f, 1.0f, 1.0f, 1.0f, 6500};
    return SetColor(panelWeek, panelYear, mode, std::move(modelName), 0, &neutral);
}

extern "C" int32_t SetColorUI(int32_t panelWeek, int32_t panelYear, uint8_t mode,
                              int32_t visualFlag, EngineColorParameter* params) {
    return applyWithPanelRecord(panelWeek, panelYear, mode, "", visualFlag != 0 ? params : nullptr,
                                static_cast<uint16_t>(visualFlag & 0xFFFF));
}

extern "C" uint8_t Reset() {
    return ResetGraphic(0);
}

extern "C" int32_t EnableWCS() {
    return enableWcs();
}

extern "C" int32_t DisableICC() {
    return disableIcc();
}

extern "C" int32_t EnableICC(int32_t panelWeek, int32_t panelYear, uint8_t mode,
                             std::string profileName) {
    const PanelRecord panel = loadPanelRecord(panelWeek, panelYear);
    if (!panel.usable) {
        return panel.iccResult;
    }
    // The association finds the monitor and the colord mirror the panel: one
    // look at the DRM tree serves both.
    const vexa::display::DrmTreeLook oneLook;
    createAndAssociateIccProfile(CalibrationRecord(panel.bytes), mode, profileName);
    return 0;
}

extern "C" int32_t ADD(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
