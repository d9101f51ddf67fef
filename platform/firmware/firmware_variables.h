// UEFI firmware variables, read and written by name and vendor GUID as the
// Windows firmware-environment functions do, over the kernel's efivarfs
// through libefivar. Errors are the Win32 codes Windows reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "win32/win32_errors.h"

namespace vexa::firmware {

// Non-volatile, boot-service and runtime access: the attributes Windows gives
// a variable written without explicit ones.
inline constexpr std::uint32_t kDefaultVariableAttributes = 0x1 | 0x2 | 0x4;

struct VariableRead {
    win32::DWORD error = win32::ERROR_SUCCESS;
    std::size_t size = 0;  // bytes copied into the buffer on success
};

// Reads the variable into buffer. Errors: ERROR_INVALID_FUNCTION when the
// machine offers no firmware variables (no efivarfs folder), ERROR_ENVVAR_NOT_FOUND
// for a missing variable, ERROR_INSUFFICIENT_BUFFER when it is larger than
// buffer (nothing is copied then), ERROR_INVALID_PARAMETER for a malformed
// GUID, else the code of the system error. The buffer is only written on
// success.
VariableRead getFirmwareVariable(const std::string& name, const std::string& guid,
                                 std::span<std::uint8_t> buffer);

// Creates or replaces the variable with kDefaultVariableAttributes. Returns
// ERROR_SUCCESS only when the variable was written; errors as for reading.
win32::DWORD setFirmwareVariable(const std::string& name, const std::string& guid,
                                 std::span<const std::uint8_t> data);

// The efivarfs folder libefivar works in: $EFIVARFS_PATH when set (it must end
// with '/'), else the kernel's /sys/firmware/efi/efivars/.
std::string efivarfsFolder();

}  // namespace vexa::firmware
