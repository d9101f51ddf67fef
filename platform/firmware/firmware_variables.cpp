#include "firmware_variables.h"

// libefivar declares its functions without C++ linkage guards.
extern "C" {
#include <efivar.h>
}
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "files/atomic_file.h"

namespace vexa::firmware {
namespace {

// libefivar picks its back end when it is loaded; without efivarfs it falls
// back to one that must not be called. Windows answers ERROR_INVALID_FUNCTION
// on a machine without firmware variables.
bool firmwareVariablesAvailable() {
    struct stat st {};
    return ::stat(efivarfsFolder().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           efi_variables_supported() != 0;
}

// Windows takes the GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::optional<efi_guid_t> parseGuid(const std::string& text) {
    std::string bare = text;
    if (bare.size() == 38 && bare.front() == '{' && bare.back() == '}') {
        bare = bare.substr(1, 36);
    }
    efi_guid_t guid{};
    if (bare.size() != 36 || efi_str_to_guid(bare.c_str(), &guid) < 0) {
        return std::nullopt;
    }
    return guid;
}

// The Win32 code of a failed libefivar call; a failure never maps to success.
win32::DWORD failureCode(int err) {
    efi_error_clear();
    if (err == ENOENT) {
        return win32::ERROR_ENVVAR_NOT_FOUND;
    }
    const win32::DWORD code = win32::errnoToWin32(err);
    return code == win32::ERROR_SUCCESS ? win32::ERROR_INVALID_FUNCTION : code;
}

// The kernel's efivarfs hands a whole variable to the firmware in one call:
// a write replaces it entirely or, failing (a full variable store), leaves it
// as it was. In a plain folder standing in for it libefivar writes the file
// in place and never shortens it, so there a variable is replaced as a whole
// file, in the kernel's layout (the 32-bit attributes, then the data).
constexpr long kEfivarfsMagic = 0xde5e81e4;

bool isKernelEfivarfs(const std::string& folder) {
    struct statfs fs {};
    return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == kEfivarfsMagic;
}

win32::DWORD replaceVariableFile(const efi_guid_t& vendor, const std::string& name,
                                 std::span<const std::uint8_t> data) {
    char* guidText = nullptr;
    if (efi_guid_to_str(&vendor, &guidText) < 0) {
        return failureCode(errno);
    }
    const std::string path = efivarfsFolder() + name + "-" + guidText;
    std::free(guidText);
    std::vector<std::uint8_t> file(sizeof kDefaultVariableAttributes + data.size());
    const std::uint32_t attributes = kDefaultVariableAttributes;
    std::memcpy(file.data(), &attributes, sizeof attributes);  // x86-64: little-endian
    std::copy(data.begin(), data.end(), file.begin() + sizeof attributes);
    errno = 0;
    if (!replaceFileAtomically(path, file, 0644)) {
        return failureCode(errno);
    }
    return win32::ERROR_SUCCESS;
}

}  // namespace

std::string efivarfsFolder() {
    const char* path = std::getenv("EFIVARFS_PATH");
    return path != nullptr ? path : "/sys/firmware/efi/efivars/";
}

VariableRead getFirmwareVariable(const std::string& name, const std::string& guid,
                                 std::span<std::uint8_t> buffer) {
    if (!firmwareVariablesAvailable()) {
        return {win32::ERROR_INVALID_FUNCTION, 0};
    }
    const auto vendor = parseGuid(guid);
    if (!vendor) {
        return {win32::ERROR_INVALID_PARAMETER, 0};
    }
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint32_t attributes = 0;
    errno = 0;
    if (efi_get_variable(*vendor, name.c_str(), &data, &size, &attributes) < 0) {
        return {failureCode(errno), 0};
    }
    VariableRead result{win32::ERROR_SUCCESS, size};
    if (size > buffer.size()) {
        result = {win32::ERROR_INSUFFICIENT_BUFFER, 0};
    } else if (size > 0) {
        std::memcpy(buffer.data(), data, size);
    }
    std::free(data);
    return result;
}

win32::DWORD setFirmwareVariable(const std::string& name, const std::string& guid,
                                 std::span<const std::uint8_t> data) {
    if (!firmwareVariablesAvailable()) {
        return win32::ERROR_INVALID_FUNCTION;
    }
    const auto vendor = parseGuid(guid);
    if (!vendor) {
        return win32::ERROR_INVALID_PARAMETER;
    }
    if (!isKernelEfivarfs(efivarfsFolder())) {
        // The name becomes part of a file name there.
        if (name.empty() || name.find('/') != std::string::npos) {
            return win32::ERROR_INVALID_PARAMETER;
        }
        return replaceVariableFile(*vendor, name, data);
    }
    errno = 0;
    // libefivar does not modify the data; its interface predates const.
    if (efi_set_variable(*vendor, name.c_str(), const_cast<std::uint8_t*>(data.data()), data.size(),
                         kDefaultVariableAttributes, 0644) < 0) {
        return failureCode(errno);
    }
    return win32::ERROR_SUCCESS;
}

}  // namespace vexa::firmware
