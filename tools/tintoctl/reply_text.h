// The service's replies in words.
#pragma once

#include <cstdint>
#include <string>

namespace tintoctl {

// What an exit code of `vexfw -GetbyDefault` (the refresh command's reply)
// means, e.g. "file was missing and was rebuilt from firmware" for 0x64.
std::string describeRefreshExitCode(std::uint32_t exitCode);

// What the visual-mode command's reply means: the colour engine's status, or
// -100 for an arithmetic error the service caught.
std::string describeVisualModeResult(std::int32_t result);

// What the accuracy report's status means (vexacolor verify's exit status).
std::string describeAccuracyResult(std::uint32_t status);

// What the store command's reply (the settings store's Win32 code) means.
std::string describeStoreResult(std::uint32_t code);

}  // namespace tintoctl
