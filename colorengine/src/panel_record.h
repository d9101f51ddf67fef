// The panel's own calibration record, read from the calibration file beside
// the running program as it is now and checked against the panel it must
// describe.
#pragma once

#include <cstdint>
#include <vector>

namespace vexhue {

// Why the panel's record was not used.
enum class FallbackReason : std::int32_t {
    NotIdentifiedOrDamaged = 0,
    NoCalibrationFile = 1,
    UnreadableCalibrationFile = 2,
};

// The panel's record, or why it cannot be used.
struct PanelRecord {
    std::vector<std::uint8_t> bytes;
    bool usable = false;
    FallbackReason reason = FallbackReason::NotIdentifiedOrDamaged;
    // EnableICC's answer for an unusable record: -1 no file, -2 unreadable,
    // -3 another panel, -4 damaged.
    std::int32_t iccResult = 0;
};

// Reads DisplayColorProfile.bin and checks the panel date and the checksum.
PanelRecord loadPanelRecord(std::int32_t panelWeek, std::int32_t panelYear);

}  // namespace vexhue
