// The user's colour settings as the service keeps them in the settings store
// (HKLM\SOFTWARE\OEM\Quorvel Palette\ColorProfile) and the model's default
// profile from TintoSvcConfiguration.ini beside the programs. The window
// reads them to show what the service applies at logon; it stores a choice
// through the service (service_client.h), never here.
#pragma once

#include <cstdint>
#include <string>

#include "visual_mode.h"
#include "win32/win32_errors.h"

namespace vexa::settings {

inline constexpr char kSettingsKey[] = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";

struct StoredSettings {
    std::uint32_t currentProfile = 1;
    bool currentProfileStored = false;  // false: the model's default is in use
    std::uint32_t panelColorProfile = 0;
    VisualParameters visual;           // neutral where a value is absent or unreadable
    std::uint32_t defaultProfile = 1;  // the model's entry in the INI file, else 1

    // The colour mode the service applies at logon: the support profile's
    // mode with bit 15, else the profile's own; nothing for reset (0) or an
    // unknown number.
    std::optional<ColorModeInfo> currentMode() const;
    bool visualModeActive() const { return (currentProfile & kVisualModeFlag) != 0; }
};

// Reads the store without repairing anything (a wrong type reads as absent).
// `iniPath` is TintoSvcConfiguration.ini, `model` the machine's model name.
StoredSettings readStoredSettings(const std::string& iniPath, const std::string& model);

// Parses a stored visual-mode text the way the service does (first ',' read
// as '.', leading blanks skipped, trailing text ignored); nothing when no
// number can be read.
std::optional<float> parseSettingText(std::string text);

}  // namespace vexa::settings
