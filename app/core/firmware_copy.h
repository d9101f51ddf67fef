// The state of the calibration record's copy in UEFI firmware variables,
// read without changing anything and compared with the calibration file.
#pragma once

#include <string>
#include <vector>

namespace vexa::settings {

enum class FirmwareCopyState {
    SameAsFile,  // the copy holds the calibration file's bytes
    DiffersFromFile,
    NoFile,  // a copy, but no calibration file to compare with
    NoCopy,  // the variables are absent
    NoFirmwareVariables,
    Unreadable,
};

struct FirmwareCopy {
    FirmwareCopyState state = FirmwareCopyState::Unreadable;
    std::string sentence;  // e.g. "Firmware copy: matches the calibration file."
};

// `calibrationFile`: the bytes of DisplayColorProfile.bin, empty when it is
// missing or unreadable.
FirmwareCopy readFirmwareCopy(const std::vector<std::uint8_t>& calibrationFile);

}  // namespace vexa::settings
