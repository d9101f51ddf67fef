// The settings store: the values under the settings key, each repaired with
// its default when it cannot be read as its type.
#include <locale.h>
#include <wchar.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "color_controller.h"
#include "registry/registry.h"
#include "stored_visual_mode.h"

namespace tinto {
namespace {

namespace registry = vexa::registry;
using vexa::win32::ERROR_FILE_NOT_FOUND;
using vexa::win32::ERROR_INVALID_PARAMETER;
using vexa::win32::ERROR_SUCCESS;
using vexa::win32::ERROR_UNSUPPORTED_TYPE;

// Opens the settings key to see that it is there; creates it when it is not.
DWORD ensureSettingsKey() {
    if (registry::openKey(std::wstring_view(kColorProfileKey)) == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    return registry::createKey(std::wstring_view(kColorProfileKey));
}

// The classic "C" locale, made once for the life of the process and shared by
// every thread; the process's own locale never changes how a setting reads.
locale_t classicLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

bool ColorController::SettingExists(std::wstring_view name) const {
    return registry::getValue(std::wstring_view(kColorProfileKey), name, registry::RRF_RT_ANY,
                              nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

DWORD ColorController::WriteSettingDword(std::wstring_view name, DWORD value) const {
    if (const DWORD error = ensureSettingsKey(); error != ERROR_SUCCESS) {
        return error;
    }
    const std::uint8_t image[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return registry::setValue(std::wstring_view(kColorProfileKey), name, registry::REG_DWORD, image,
                              sizeof image);
}

DWORD ColorController::ReadSettingDword(std::wstring_view name, DWORD& value) const {
    if (registry::readDword(std::wstring_view(kColorProfileKey), name, value) == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    const DWORD error = WriteSettingDword(name, 0);
    if (error == ERROR_SUCCESS) {
        value = 0;
    }
    return error;
}

void ColorController::ReadExistingSettingDword(std::wstring_view name, DWORD& value) const {
    if (SettingExists(name)) {
        ReadSettingDword(name, value);
    }
}

DWORD ColorController::ReadSettingString(std::wstring_view name, std::wstring& text) const {
    const DWORD error = registry::readString(std::wstring_view(kColorProfileKey), name, text);
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_UNSUPPORTED_TYPE) {
        return error;
    }
    // Absent or not a string: stored as the empty string, then read again.
    if (const DWORD keyError = ensureSettingsKey(); keyError != ERROR_SUCCESS) {
        return keyError;
    }
    const char16_t terminator = 0;
    if (const DWORD writeError =
            registry::setValue(std::wstring_view(kColorProfileKey), name, registry::REG_SZ,
                               &terminator, sizeof terminator);
        writeError != ERROR_SUCCESS) {
        return writeError;
    }
    return registry::readString(std::wstring_view(kColorProfileKey), name, text);
}

float ColorController::ParseSettingFloat(std::wstring text) {
    // Settings written with a decimal comma read like those with a point.
    if (const auto comma = text.find(L','); comma != std::wstring::npos) {
        text[comma] = L'.';
    }
    wchar_t* end = nullptr;
    errno = 0;
    const float value = ::wcstof_l(text.c_str(), &end, classicLocale());
    if (end == text.c_str()) {
        throw std::invalid_argument("ParseSettingFloat: no number in the setting");
    }
    if (errno == ERANGE) {
        throw std::out_of_range("ParseSettingFloat: the setting is outside the float range");
    }
    return value;
}

std::wstring ColorController::SettingFloatText(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::wstring(text, end);
}

DWORD ColorController::StoreVisualModeSettings(DWORD profile, DWORD supportProfile,
                                               const VisualModeColorParameter& parameters) const {
    for (const StoredFloat& stored : kStoredFloats) {
        if (!std::isfinite(parameters.*stored.field)) {
            return ERROR_INVALID_PARAMETER;  // would not read back as a number at logon
        }
    }
    registry::Transaction transaction;
    if (const DWORD error = ensureSettingsKey(); error != ERROR_SUCCESS) {
        return error;
    }
    for (const StoredFloat& stored : kStoredFloats) {
        const std::wstring text = SettingFloatText(parameters.*stored.field);
        if (const DWORD error =
                registry::writeString(std::wstring_view(kColorProfileKey), stored.name, text);
            error != ERROR_SUCCESS) {
            return error;
        }
    }
    const std::pair<const wchar_t*, DWORD> dwords[] = {
        {kStoredTemperature, static_cast<DWORD>(parameters.colorTemperature)},
        {L"PanelColorProfile", supportProfile},
        {L"CurrentProfile", profile},
    };
    for (const auto& [name, value] : dwords) {
        if (const DWORD error = WriteSettingDword(name, value); error != ERROR_SUCCESS) {
            return error;
        }
    }
    return transaction.commit();
}

}  // namespace tinto
