// The calibration profile for desktops: the ICC profile of a colour mode that
// also carries the panel's correction as a vcgt tag, for desktops that load
// calibration from the display's default profile themselves.
#pragma once

#include <cstdint>
#include <string>

namespace vexhue {

enum class CalibrationProfileStatus : std::int32_t {
    Written = 0,
    // The panel's record, checked as EnableICC checks it (same values).
    NoCalibrationFile = -1,
    UnreadableCalibrationFile = -2,
    AnotherPanel = -3,
    DamagedCalibrationFile = -4,
    ModeNotSupported = -5,
    // The record drives the NVIDIA path, whose correction includes a colour
    // matrix that per-channel ramps cannot carry.
    MatrixPath = -6,
    NotWritten = -7,  // the file could not be written, or the name holds a '/'
};

struct CalibrationProfileResult {
    CalibrationProfileStatus status = CalibrationProfileStatus::NotWritten;
    std::string filePath;    // "<colour directory>/<mode description> (calibrated).icc"
    std::string panelPnpId;  // the record's panel, when the record was usable
};

// Writes the calibration profile of `mode` beside the mode profile EnableICC
// writes for the same `profileName`: the same content plus a vcgt tag holding
// the ramps the graphics adapter loads for the mode alone (SetColorMode).
CalibrationProfileResult writeCalibrationProfile(std::int32_t panelWeek, std::int32_t panelYear,
                                                 std::uint8_t mode, const std::string& profileName);

}  // namespace vexhue
