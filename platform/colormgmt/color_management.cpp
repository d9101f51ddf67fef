/*
 * Keeps the colour profiles associated with display devices, and each device's default, as
 * registry values in a system-wide or a per-user branch. The operations that change them first
 * check scope, device and profile file and load the device's list, then append to that list or
 * write the default, which must already be on the list of the same scope. The calibration switch
 * and the per-user flag are single DWORDs under keys of their own. Nothing is cached here: each
 * operation works from what it reads at the time.
 */
#include "color_management.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "registry/registry.h"
#include "registry/value_images.h"
#include "sysroot/system_root.h"
#include "text/wide_text.h"

namespace vexa::wcs {
namespace {

using win32::ERROR_FILE_NOT_FOUND;
using win32::ERROR_INVALID_PARAMETER;
using win32::ERROR_MORE_DATA;
using win32::ERROR_SUCCESS;

const char* const kIcmKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM";
const char* const kCalibrationKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM\\Calibration";
const char* const kCalibrationValue = "CalibrationManagementEnabled";

// A DeviceID holds '\', which separates registry keys: it is stored with '#'.
std::string deviceKeyName(const std::wstring& deviceId) {
    std::string name = text::utf8FromWide(deviceId);
    std::replace(name.begin(), name.end(), '\\', '#');
    return name;
}

// The real uid names the branch, so uid 1000 gets "...\\ICM\\Users\\1000" and each user's settings
// stay apart.
std::string userKey() {
    return std::string(kIcmKey) + "\\Users\\" + std::to_string(::getuid());
}

// Where a scope keeps a device's associations.
std::string associationKey(DWORD scope, const std::wstring& deviceId) {
    const std::string base =
        scope == WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE ? std::string(kIcmKey) : userKey();
    return base + "\\ProfileAssociations\\Display\\" + deviceKeyName(deviceId);
}

// The per-user flag sits in the user's own branch whatever scope a caller asks about, beside the
// associations and not among them.
std::string perUserKey(const std::wstring& deviceId) {
    return userKey() + "\\Display\\" + deviceKeyName(deviceId);
}

bool validScope(DWORD scope) {
    return scope == WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE ||
           scope == WCS_PROFILE_MANAGEMENT_SCOPE_CURRENT_USER;
}

// A profile is a plain file name in the colour directory.
DWORD checkProfile(const std::wstring& profileName) {
    const std::string name = text::utf8FromWide(profileName);
    // Refusing '/' and the dot names keeps the joined path inside the colour directory. A NUL
    // would end the path early for the system call, so that "a\0b" would test the file "a" while
    // the longer name was stored.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return ERROR_INVALID_PARAMETER;
    }
    // With an error code the test returns false instead of throwing, so a path that cannot be
    // examined is reported like a missing file.
    std::error_code ec;
    return std::filesystem::is_regular_file(colorDirectory() + "/" + name, ec)
               ? ERROR_SUCCESS
               : ERROR_FILE_NOT_FOUND;
}

// A device's association list is a few names: one read into a buffer of this
// size usually takes it whole.
constexpr DWORD kUsualAssociationsBytes = 1024;

DWORD readAssociations(const std::string& key, std::vector<std::string>& profiles) {
    registry::Bytes image(kUsualAssociationsBytes);
    DWORD size = kUsualAssociationsBytes;
    DWORD error = registry::getValue(key, "ICMProfile", registry::RRF_RT_REG_MULTI_SZ, nullptr,
                                     image.data(), &size);
    // The list did not fit, and size now holds the length to retry with. Whatever the second read
    // returns goes through the same checks below.
    if (error == ERROR_MORE_DATA) {
        image.resize(size);
        error = registry::getValue(key, "ICMProfile", registry::RRF_RT_REG_MULTI_SZ, nullptr,
                                   image.data(), &size);
    }
    // A device without the value simply has no associations yet. Reporting that as success with an
    // empty list is what lets the first profile be added.
    if (error == ERROR_FILE_NOT_FOUND) {
        profiles.clear();
        return ERROR_SUCCESS;
    }
    if (error == ERROR_SUCCESS) {
        // Cuts the buffer to the bytes actually read, so that its unused tail is not parsed as
        // part of the list.
        image.resize(size);
        profiles = registry::multiStringFromImage(image);
    }
    return error;
}

// Profile names are file names, which Linux compares exactly.
bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A device's associations in a scope, and the profile an operation is about.
struct DeviceProfiles {
    // The device's key in the chosen scope; it holds both the list and the default's values.
    std::string key;
    // Starts as the stored list; addAssociation also appends to this copy.
    std::vector<std::string> associated;
    std::string profile;
};

DWORD loadDeviceProfiles(DWORD scope, const std::wstring& deviceId, const std::wstring& profileName,
                         DeviceProfiles& device) {
    // Checks run from arguments to file to registry, so a bad scope or empty device id gives
    // ERROR_INVALID_PARAMETER even if the profile is missing too, and the registry is read only
    // once all of them pass.
    if (!validScope(scope) || deviceId.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    if (const DWORD error = checkProfile(profileName); error != ERROR_SUCCESS) {
        return error;
    }
    device.key = associationKey(scope, deviceId);
    device.profile = text::utf8FromWide(profileName);
    return readAssociations(device.key, device.associated);
}

// Appends the operation's profile to the device's associations, unless it is
// there already.
DWORD addAssociation(DeviceProfiles& device) {
    // Repeating an association succeeds without a write and keeps the list's order and its single
    // entry.
    if (contains(device.associated, device.profile)) {
        return ERROR_SUCCESS;
    }
    // The copy in memory must grow too: writeDefault looks there, without rereading the registry,
    // when both steps run in one call.
    device.associated.push_back(device.profile);
    const registry::Bytes image = registry::multiStringImage(device.associated);
    return registry::setValue(device.key, "ICMProfile", registry::REG_MULTI_SZ, image.data(),
                              static_cast<DWORD>(image.size()));
}

// Makes the operation's profile the device's default, its three values in one
// step; it must be associated.
DWORD writeDefault(const DeviceProfiles& device, DWORD profileSubType, DWORD profileId) {
    // The same code as for a missing file, so callers cannot tell the two apart from the result
    // alone.
    if (!contains(device.associated, device.profile)) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The entries of values point into these three images, which therefore have to stay alive
    // until setValues returns.
    const registry::Bytes name = registry::stringImage(device.profile);
    const registry::Bytes id = registry::dwordImage(profileId);
    const registry::Bytes subType = registry::dwordImage(profileSubType);
    const registry::ValueToSet values[] = {
        {"DefaultProfile", registry::REG_SZ, name.data(), static_cast<DWORD>(name.size())},
        {"DefaultProfileId", registry::REG_DWORD, id.data(), 4},
        {"DefaultProfileSubType", registry::REG_DWORD, subType.data(), 4},
    };
    return registry::setValues(device.key, values);
}

}  // namespace

std::string colorDirectory() {
    return underSystemRoot("/usr/local/share/color/icc");
}

DWORD getCalibrationManagementState(bool& enabled) {
    DWORD value = 0;
    const DWORD error = registry::readDword(kCalibrationKey, kCalibrationValue, value);
    // A switch that was never written reads as off. On other errors the caller's variable is left
    // untouched.
    if (error == ERROR_FILE_NOT_FOUND) {
        enabled = false;
        return ERROR_SUCCESS;
    }
    if (error == ERROR_SUCCESS) {
        enabled = value != 0;
    }
    return error;
}

DWORD setCalibrationManagementState(bool enabled) {
    return registry::writeDword(kCalibrationKey, kCalibrationValue, enabled ? 1 : 0);
}

DWORD associateColorProfileWithDevice(DWORD scope, const std::wstring& profileName,
                                      const std::wstring& deviceId) {
    DeviceProfiles device;
    if (const DWORD error = loadDeviceProfiles(scope, deviceId, profileName, device);
        error != ERROR_SUCCESS) {
        return error;
    }
    return addAssociation(device);
}

DWORD setDefaultColorProfile(DWORD scope, const std::wstring& deviceId, DWORD profileType,
                             DWORD profileSubType, DWORD profileId,
                             const std::wstring& profileName) {
    // Only ICC profiles are accepted; other types are turned away before the file or registry is
    // looked at.
    if (profileType != CPT_ICC) {
        return ERROR_INVALID_PARAMETER;
    }
    DeviceProfiles device;
    if (const DWORD error = loadDeviceProfiles(scope, deviceId, profileName, device);
        error != ERROR_SUCCESS) {
        return error;
    }
    return writeDefault(device, profileSubType, profileId);
}

AssociationAndDefault associateAndSetDefaultColorProfile(DWORD scope,
                                                         const std::wstring& profileName,
                                                         const std::wstring& deviceId,
                                                         DWORD profileSubType, DWORD profileId) {
    AssociationAndDefault result;
    DeviceProfiles device;
    result.association = loadDeviceProfiles(scope, deviceId, profileName, device);
    if (result.association == ERROR_SUCCESS) {
        result.association = addAssociation(device);
    }
    // The default is tried only after the association succeeded. If writing it then fails, the
    // association stays in place, and the two result codes let the caller see which step failed.
    if (result.association == ERROR_SUCCESS) {
        result.defaultProfile = writeDefault(device, profileSubType, profileId);
    }
    return result;
}

DWORD setUsePerUserProfiles(const std::wstring& deviceId, DWORD deviceClass, bool usePerUser) {
    // Only monitors have this flag. The device needs no associations for it to be set.
    if (deviceId.empty() || deviceClass != CLASS_MONITOR) {
        return ERROR_INVALID_PARAMETER;
    }
    return registry::writeDword(perUserKey(deviceId), "UsePerUserProfiles", usePerUser ? 1 : 0);
}

DWORD queryDeviceColorState(DWORD scope, const std::wstring& deviceId, DeviceColorState& state) {
    if (!validScope(scope) || deviceId.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::string key = associationKey(scope, deviceId);
    std::vector<std::string> profiles;
    // Returns before state is touched, so a failed list read leaves the caller's previous contents
    // intact.
    if (const DWORD error = readAssociations(key, profiles); error != ERROR_SUCCESS) {
        return error;
    }
    state = DeviceColorState{};
    for (const auto& p : profiles) {
        state.associatedProfiles.push_back(text::wideFromUtf8(p));
    }
    std::string defaultProfile;
    // A device may have associations but no default, so failing to read this or the values below
    // does not fail the query.
    if (registry::readString(key, "DefaultProfile", defaultProfile) == ERROR_SUCCESS) {
        state.defaultProfile = text::wideFromUtf8(defaultProfile);
    }
    registry::readDword(key, "DefaultProfileId", state.defaultProfileId);
    DWORD perUser = 0;
    // Read from the current user's branch even when the query is for the system-wide scope.
    registry::readDword(perUserKey(deviceId), "UsePerUserProfiles", perUser);
    state.usePerUserProfiles = perUser != 0;
    return ERROR_SUCCESS;
}

}  // namespace vexa::wcs
