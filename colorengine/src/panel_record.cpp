/*
 * Reads the calibration file and accepts it only after four checks in a fixed order, the first
 * failure deciding the result codes. `usable` turns true only at the very end.
 */
#include "panel_record.h"

#include <string>

#include "calibration_record.h"

namespace vexhue {

PanelRecord loadPanelRecord(std::int32_t panelWeek, std::int32_t panelYear) {
    PanelRecord panel;
    const std::string path = calibrationFilePath();
    bool missing = false;
    auto bytes = readCalibrationFileIfPresent(path, missing);
    if (missing) {
        panel.reason = FallbackReason::NoCalibrationFile;
        panel.iccResult = -1;
        return panel;
    }
    if (!bytes) {
        panel.reason = FallbackReason::UnreadableCalibrationFile;
        panel.iccResult = -2;
        return panel;
    }
    panel.bytes = std::move(*bytes);
    const CalibrationRecord record(panel.bytes);
    // From here `reason` keeps its default, NotIdentifiedOrDamaged, and only iccResult tells the
    // two cases apart: a damaged record that also names another panel gives -3, not -4.
    if (!identifiesPanel(record, panelWeek, panelYear)) {
        panel.iccResult = -3;
        return panel;
    }
    if (!checkRecordCrc(record)) {
        panel.iccResult = -4;
        return panel;
    }
    panel.usable = true;
    return panel;
}

}  // namespace vexhue
