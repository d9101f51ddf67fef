// Applying colour settings: the choice between the graphics command-line
// program and the colour engine, the command lines given to vexgpucmd, and
// the re-application after a logon or an opened lid.
#include <chrono>
#include <mutex>

#include "color_controller.h"
#include "inifile/profile_file.h"
#include "quoted_argument.h"
#include "service_log.h"
#include "servicemanager/service_dispatcher.h"
#include "stored_visual_mode.h"

namespace tinto {
namespace {

// Stored settings end up either as vexgpucmd command lines or as a call into the colour engine.
// ReapplyColorSettings is the gated way in: it waits, checks the setup state and the
// AutoApplyProfile switch, runs the probes, then calls ApplyColorProfile, which picks the route.
// Both routes pass on modelName and the two bytes of pPanelDateFromEDID, so the panel date must be
// read beforehand.
constexpr wchar_t kApplyColorProfile[] = L"ColorController::ApplyColorProfile";
constexpr wchar_t kApplyProfileWithParameter[] = L"ColorController::ApplyProfileWithParameter";
constexpr wchar_t kSetVisualModeColorParameter[] = L"ColorController::SetVisualModeColorParameter";

// Bit 15 of a colour profile number: apply the stored visual-mode parameters
// through the colour engine instead of handing the number to vexgpucmd.
constexpr DWORD kVisualModeBit = 0x8000;

}  // namespace

void ColorController::ApplyColorProfile() {
    ReadModelName();
    DWORD profile = vexa::inifile::readProfileInt(L"DefaultColorProfile", modelName, 1, iniPath);
    ReadExistingSettingDword(L"CurrentProfile", profile);
    DWORD supportProfile = 0;
    ReadExistingSettingDword(L"PanelColorProfile", supportProfile);
    writeServiceLog(LogLevel::Info, kApplyColorProfile,
                    L"ColorProfile= 0X%x, Support Profile = 0x%x", profile, supportProfile);

    if ((profile & kVisualModeBit) == 0) {
        ApplyProfileWithParameter(profile);
        return;
    }

    // A missing value abandons the application silently; a text that does
    // not convert throws to the caller before anything is applied.
    VisualModeColorParameter parameters{};
    for (const StoredFloat& stored : kStoredFloats) {
        std::wstring text;
        if (!SettingExists(stored.name) || ReadSettingString(stored.name, text) != 0) {
            return;
        }
        parameters.*stored.field = ParseSettingFloat(text);
    }
    DWORD temperature = 0;
    if (!SettingExists(kStoredTemperature) ||
        ReadSettingDword(kStoredTemperature, temperature) != 0) {
        return;
    }
    parameters.colorTemperature = static_cast<std::int32_t>(temperature);

    const std::int32_t result = SetVisualModeColorParameter(profile, supportProfile, parameters, 1);
    writeServiceLog(LogLevel::Info, kApplyColorProfile,
                    L"Set VisualModeColorParameter return code = %d", result);
}

// Each command is waited for before the next starts, and only the last exit code is returned. A
// result of 0 can also mean that the last command did not start.
DWORD ColorController::ApplyProfileWithParameter(DWORD profile) {
    const std::wstring tool = QuoteArgument(gpuToolPath);
    const std::wstring enable = tool + L" /E";
    writeServiceLog(LogLevel::Info, kApplyProfileWithParameter, L"Commnad: %ls", enable.c_str());
    LaunchWithoutUIAndWait(enable, LaunchToken::WinlogonToken);

    // Whoever takes the flag lists the profiles; everybody else skips it.
    if (firstProfileChange.exchange(false)) {
        writeServiceLog(LogLevel::Info, kApplyProfileWithParameter,
                        L"First change color profile, list all color profiles");
        LaunchWithoutUIAndWait(tool + L" /ALL " + QuoteArgument(modelName), LaunchToken::UserToken);
    }

    // Date bytes 18 and 30, profile 3 and model Vexa Book 14 give the arguments "18" "30" "3"
    // "Vexa Book 14"; the quotes keep the spaced name in one piece.
    const std::wstring apply =
        profile != 0 ? tool + L" " + QuoteArgument(std::to_wstring(pPanelDateFromEDID[0])) + L" " +
                           QuoteArgument(std::to_wstring(pPanelDateFromEDID[1])) + L" " +
                           QuoteArgument(std::to_wstring(static_cast<std::int32_t>(profile))) +
                           L" " + QuoteArgument(modelName)
                     : tool + L" /RESET";
    writeServiceLog(LogLevel::Info, kApplyProfileWithParameter, L"Commnad: %ls", apply.c_str());
    return LaunchWithoutUIAndWait(apply, LaunchToken::UserToken);
}

std::int32_t ColorController::SetVisualModeColorParameter(DWORD profile, DWORD supportProfile,
                                                          VisualModeColorParameter parameters,
                                                          std::int32_t syncIcc) {
    writeServiceLog(LogLevel::Info, kSetVisualModeColorParameter,
                    L"SetVisualModeColorParameter:, applied Color Profile=0X%x, support Profile = "
                    L"0X%d, sync iCC = %d",
                    profile, supportProfile, syncIcc);
    writeServiceLog(LogLevel::Info, kSetVisualModeColorParameter,
                    L"Brightnes=%f, Contrast=%f, Gamma=%f, RedGain=%f, GreenGain=%f, BlueGain=%f, "
                    L"CT=%d",
                    parameters.brightness, parameters.contrast, parameters.gamma,
                    parameters.redGain, parameters.greenGain, parameters.blueGain,
                    parameters.colorTemperature);

    const auto mode = static_cast<std::uint16_t>(supportProfile);
    // Callers that come while the first one sets the mode wait for it.
    std::call_once(firstColorMode, [&] {
        SetColorMode(pPanelDateFromEDID[0], pPanelDateFromEDID[1], mode, modelName);
    });
    const std::int32_t result =
        SetColor(pPanelDateFromEDID[0], pPanelDateFromEDID[1], mode, modelName,
                 static_cast<std::uint16_t>(profile), &parameters);
    writeServiceLog(LogLevel::Info, kSetVisualModeColorParameter, L"VXC::SetColor return code = %d",
                    result);

    if (syncIcc != 0) {
        const std::wstring sync = QuoteArgument(gpuToolPath) + L" /D";
        writeServiceLog(LogLevel::Info, kSetVisualModeColorParameter, L"Commnad: %ls",
                        sync.c_str());
        LaunchWithoutUIAndWait(sync, LaunchToken::UserToken);
    }
    return result;
}

bool ColorController::ReappliesColorSettings() {
    if (IsOOBEMode() || IsAuditMode()) {
        return false;  // a machine still being set up is left alone
    }
    DWORD autoApply = 1;
    ReadExistingSettingDword(L"AutoApplyProfile", autoApply);
    return autoApply != 0;
}

void ColorController::ReapplyColorSettings(DWORD delayMilliseconds) {
    // A stop asked for during the logon delay comes first; the re-application
    // only repeats the stored settings, so nothing is lost by leaving it out.
    if (!vexa::servicemanager::sleepUnlessStopRequested(
            std::chrono::milliseconds(delayMilliseconds))) {
        writeServiceLog(LogLevel::Info, L"ColorController::ReapplyColorSettings",
                        L"A stop was asked for during the logon delay: the colour settings are "
                        L"not applied again");
        return;
    }
    if (!ReappliesColorSettings()) {
        return;
    }
    CheckBinFile();
    ReadModelName();
    ReadPanelDatefromEDID();
    ReleaseWMI();
    ApplyColorProfile();
}

}  // namespace tinto
