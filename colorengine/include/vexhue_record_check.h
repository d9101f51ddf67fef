// Which record the engine's SetColor family would work from: the panel's
// calibration record, the model's golden record, or neither (the native
// response). Tools use it to tell the user what a status 0 stood for.
#pragma once

#include <string>

namespace vexhue {

enum class RecordState {
    Usable,
    Missing,
    Unreadable,   // cannot be read, or empty
    OtherPanel,   // the calibration record names another panel's week and year
    BadChecksum,  // damaged or too short
};

struct RecordCheck {
    std::string calibrationPath;  // DisplayColorProfile.bin beside the program
    RecordState calibration = RecordState::Missing;
    std::string goldenPath;  // Golden_<model>.bin beside the program
    RecordState golden = RecordState::Missing;
};

// The files the engine would look at for this panel and model, checked the
// way the engine checks them.
RecordCheck checkRecords(int panelWeek, int panelYear, const std::string& model);

}  // namespace vexhue
