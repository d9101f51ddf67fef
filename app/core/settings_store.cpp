/*
 * Reads the stored colour settings into a StoredSettings that is complete whatever is missing. The
 * INI file supplies the default profile first, because it stands in for an absent current profile.
 * Visual values pass through VisualParameters::set, which brings them into range, and those that
 * cannot be read keep their initial value. currentMode then works out the mode from the two
 * profile numbers, without reading the store again.
 */
#include "settings_store.h"

#include <cctype>
#include <charconv>

#include "inifile/profile_file.h"
#include "registry/registry.h"

namespace vexa::settings {

namespace {

constexpr struct {
    Parameter parameter;
    const char* name;
} kStoredTexts[] = {
    {Parameter::Brightness, "CurrentBrightness"}, {Parameter::Contrast, "CurrentContrast"},
    {Parameter::Gamma, "CurrentGamma"},           {Parameter::Red, "CurrentRed"},
    {Parameter::Green, "CurrentGreen"},           {Parameter::Blue, "CurrentBlue"},
};
constexpr char kTemperature[] = "CurrentColorTemperature";

std::optional<std::uint32_t> storedDword(const char* name) {
    win32::DWORD value = 0;
    if (registry::readDword(kSettingsKey, name, value) != win32::ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<ColorModeInfo> StoredSettings::currentMode() const {
    // The flag is tested first because modeOfProfile compares the whole number and would find no
    // mode with the flag set. Only the low 16 bits of panelColorProfile name the mode: 0x00050002
    // gives 2, which is sRGB.
    if (visualModeActive()) {
        return modeOfCode(static_cast<std::uint16_t>(panelColorProfile & 0xFFFF));
    }
    return modeOfProfile(currentProfile);
}

std::optional<float> parseSettingText(std::string text) {
    // from_chars knows only the point, whatever the locale. "0,55" becomes 0.55, and "1,5,3"
    // becomes "1.5,3", which reads as 1.5. `text` is a copy, so the caller's string is unchanged.
    if (const auto comma = text.find(','); comma != std::string::npos) {
        text[comma] = '.';
    }
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    if (start < text.size() && text[start] == '+') {
        ++start;  // from_chars takes no leading '+'; strtof does
    }
    float value = 0.0f;
    const auto [end, error] =
        std::from_chars(text.data() + start, text.data() + text.size(), value);
    // Covers both text without a number and a number too large for a float. The word "nan" does
    // parse, and set() later replaces it with the neutral value.
    if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

StoredSettings readStoredSettings(const std::string& iniPath, const std::string& model) {
    StoredSettings settings;
    settings.defaultProfile = inifile::readProfileInt("DefaultColorProfile", model, 1, iniPath);
    const auto current = storedDword("CurrentProfile");
    // Recorded separately because a stored 0 is a real choice, while an absent value falls back to
    // the default.
    settings.currentProfileStored = current.has_value();
    settings.currentProfile = current.value_or(settings.defaultProfile);
    settings.panelColorProfile = storedDword("PanelColorProfile").value_or(0);
    for (const auto& stored : kStoredTexts) {
        std::string text;
        if (registry::readString(kSettingsKey, stored.name, text) == win32::ERROR_SUCCESS) {
            if (const auto value = parseSettingText(text)) {
                settings.visual.set(stored.parameter, *value);
            }
        }
    }
    if (const auto kelvin = storedDword(kTemperature)) {
        // A number above the signed range turns negative and is then clamped: 0xFFFFFFFF becomes
        // -1 and ends as 4000 K.
        settings.visual.set(Parameter::Temperature, static_cast<std::int32_t>(*kelvin));
    }
    return settings;
}

}  // namespace vexa::settings
