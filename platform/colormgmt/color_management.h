// Windows Color System (mscms) over the registry store: the system's
// calibration-management state, profile associations and default profiles
// per monitor device, and the per-user-profiles setting of a device. Profiles
// live in the system colour directory <root>/usr/local/share/color/icc/.
//
// Every function returns a Win32 error code (ERROR_SUCCESS on success), the
// code GetLastError would report after the Windows call failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "win32/win32_errors.h"

namespace vexa::wcs {

using win32::DWORD;
using win32::ERROR_SUCCESS;

inline constexpr DWORD WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE = 0;
inline constexpr DWORD WCS_PROFILE_MANAGEMENT_SCOPE_CURRENT_USER = 1;
inline constexpr DWORD CPT_ICC = 0;
inline constexpr DWORD CPST_RGB_WORKING_SPACE = 5;
inline constexpr DWORD CLASS_MONITOR = 0x6D6E7472;  // 'mntr'

// <root>/usr/local/share/color/icc, without a trailing separator.
std::string colorDirectory();

// WcsGetCalibrationManagementState: off until switched on.
DWORD getCalibrationManagementState(bool& enabled);
// WcsSetCalibrationManagementState.
DWORD setCalibrationManagementState(bool enabled);

// WcsAssociateColorProfileWithDevice. `profileName` is a file name in the
// colour directory (ERROR_FILE_NOT_FOUND when it is not there; a name with a
// path separator is ERROR_INVALID_PARAMETER); `deviceId` is a monitor's
// DeviceID (empty, as for a null device, gives ERROR_INVALID_PARAMETER).
DWORD associateColorProfileWithDevice(DWORD scope, const std::wstring& profileName,
                                      const std::wstring& deviceId);

// WcsSetDefaultColorProfile: the profile must be associated with the device
// in that scope (ERROR_FILE_NOT_FOUND otherwise).
DWORD setDefaultColorProfile(DWORD scope, const std::wstring& deviceId, DWORD profileType,
                             DWORD profileSubType, DWORD profileId,
                             const std::wstring& profileName);

// associateColorProfileWithDevice, then, when it succeeded,
// setDefaultColorProfile with CPT_ICC for the same profile and device, with
// the same results as the two calls, reading the device's associations and
// checking the profile once.
struct AssociationAndDefault {
    DWORD association = ERROR_SUCCESS;
    DWORD defaultProfile = ERROR_SUCCESS;  // not tried when the association failed
};
AssociationAndDefault associateAndSetDefaultColorProfile(DWORD scope,
                                                         const std::wstring& profileName,
                                                         const std::wstring& deviceId,
                                                         DWORD profileSubType, DWORD profileId);

// WcsSetUsePerUserProfiles for the calling user.
DWORD setUsePerUserProfiles(const std::wstring& deviceId, DWORD deviceClass, bool usePerUser);

// Makes the colour-management changes that this thread makes while it exists
// one transaction of the store, written to disk together when it ends. Each
// call still succeeds or fails on its own, and a failed call leaves the
// earlier ones in effect, as separate calls would.
class OperationTransaction {
  public:
    OperationTransaction() = default;
    ~OperationTransaction() { transaction_.commit(); }
    OperationTransaction(const OperationTransaction&) = delete;
    OperationTransaction& operator=(const OperationTransaction&) = delete;

  private:
    registry::Transaction transaction_;
};

// What the store holds for a device, for tools and tests.
struct DeviceColorState {
    std::vector<std::wstring> associatedProfiles;  // in association order
    std::wstring defaultProfile;                   // empty when none was set
    DWORD defaultProfileId = 0;
    bool usePerUserProfiles = false;  // for the calling user
};
DWORD queryDeviceColorState(DWORD scope, const std::wstring& deviceId, DeviceColorState& state);

}  // namespace vexa::wcs
