// The calibration record as the engine and vexfw read it: no field access may
// read past the bytes, and a record that passes the engine's checksum holds
// every field its table length calls for.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "calibration_record.h"
#include "fuzz_support.h"
#include "record_buffer.h"

using namespace vexhue;

namespace {

// Reads every field; true when none was out of the record's bytes.
bool readsEveryField(const CalibrationRecord& record) {
    try {
        (void)record.calibratedMode();
        (void)record.panelWeek();
        (void)record.panelYear();
        (void)record.supportedModes();
        (void)record.storedMatrix();
        (void)record.channelOffsets();
        (void)record.panelGamma();
        (void)record.panelPnpId();
        (void)record.profilePrimaries();
        (void)record.measuredPatches();
        return true;
    } catch (const std::out_of_range&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const CalibrationRecord record(bytes);
    const bool sound = checkRecordCrc(record);
    (void)identifiesPanel(record, size > 0 ? data[0] : 0, 30);
    if (sound && !readsEveryField(record)) {
        vexa::fuzz::fail("a record that passes the checksum lacks a field");
    }
    if (!sound) {
        readsEveryField(record);
    }

    // vexfw's view of the same bytes.
    (void)vexfw::RecordSumMatches(bytes);
    if (vexfw::CanBeCalibrationRecord(bytes) && size < record_layout::kHeaderSize) {
        vexa::fuzz::fail("vexfw takes a record shorter than the header");
    }
    return 0;
}
