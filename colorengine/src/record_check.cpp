/*
 * Reports the state of two record files, the panel's own and the model's golden one, by running
 * both through the same sequence of checks and returning the first that fails.
 */
#include "vexhue_record_check.h"

#include "calibration_record.h"
#include "golden_fallback.h"

namespace vexhue {
namespace {

RecordState recordState(const std::string& path, bool isPanelRecord, int panelWeek, int panelYear) {
    if (!calibrationFileExists(path)) {
        return RecordState::Missing;
    }
    const auto bytes = readCalibrationFile(path);
    if (!bytes) {
        return RecordState::Unreadable;
    }
    const CalibrationRecord record(*bytes);
    // Only the panel's record is matched against the date; the golden one passes zeros that are
    // never read.
    if (isPanelRecord && !identifiesPanel(record, panelWeek, panelYear)) {
        return RecordState::OtherPanel;
    }
    return checkRecordCrc(record) ? RecordState::Usable : RecordState::BadChecksum;
}

}  // namespace

RecordCheck checkRecords(int panelWeek, int panelYear, const std::string& model) {
    RecordCheck check;
    check.calibrationPath = calibrationFilePath();
    check.calibration = recordState(check.calibrationPath, true, panelWeek, panelYear);
    check.goldenPath = goldenFilePath(model);
    // A model that fails the suffix test is reported Missing without its path being probed, though
    // goldenPath is still filled in.
    check.golden = isSafeGoldenSuffix(model) ? recordState(check.goldenPath, false, 0, 0)
                                             : RecordState::Missing;
    return check;
}

}  // namespace vexhue
