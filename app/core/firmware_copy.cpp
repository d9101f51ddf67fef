/*
 * Reads two firmware variables, first the record's length as text and then the record, and
 * compares the record with the calibration file's bytes. The checks run in a fixed order: failed
 * reads, an impossible length, a missing file, then the contents. The first that applies decides
 * the state and the sentence shown.
 */
#include "firmware_copy.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "firmware/firmware_variables.h"
#include "firmware_record.h"

namespace vexa::settings {

namespace {

FirmwareCopy copyState(FirmwareCopyState state, const std::string& what) {
    return {state, "Firmware copy: " + what + "."};
}

FirmwareCopy failedRead(win32::DWORD error) {
    if (error == win32::ERROR_INVALID_FUNCTION) {
        return copyState(FirmwareCopyState::NoFirmwareVariables,
                         "this machine offers no UEFI variables");
    }
    if (error == win32::ERROR_ENVVAR_NOT_FOUND) {
        return copyState(FirmwareCopyState::NoCopy, "none stored");
    }
    return copyState(FirmwareCopyState::Unreadable,
                     "cannot be read (error " + std::to_string(error) + ")");
}

}  // namespace

FirmwareCopy readFirmwareCopy(const std::vector<std::uint8_t>& calibrationFile) {
    std::array<std::uint8_t, vexfw::kLengthTextSize> lengthText{};
    const auto length = firmware::getFirmwareVariable(vexfw::kLengthVariable,
                                                      vexfw::kLengthVariableGuid, lengthText);
    if (length.error != 0) {
        return failedRead(length.error);
    }
    const std::uint64_t stored = vexfw::recordLengthFromText(lengthText);
    std::vector<std::uint8_t> record(vexfw::kMaxRecordLength + 2);
    const auto read =
        firmware::getFirmwareVariable(vexfw::kRecordVariable, vexfw::kRecordVariableGuid, record);
    if (read.error != 0) {
        return failedRead(read.error);
    }
    // This comes before the file is looked at, so a damaged copy is never offered as a source for
    // rebuilding. It also ensures that the first `stored` bytes of the buffer were really read.
    if (stored == 0 || stored > vexfw::kMaxRecordLength || read.size < stored) {
        return copyState(FirmwareCopyState::Unreadable, "damaged (its stored length is wrong)");
    }
    if (calibrationFile.empty()) {
        return copyState(FirmwareCopyState::NoFile,
                         "stored; the calibration file is missing and can be rebuilt from it");
    }
    // The sizes are compared first, which keeps std::equal inside the buffer. Bytes read beyond
    // `stored` are ignored: with 100 stored and 102 read, only the first 100 count.
    const bool same = calibrationFile.size() == stored &&
                      std::equal(calibrationFile.begin(), calibrationFile.end(), record.begin());
    return same ? copyState(FirmwareCopyState::SameAsFile,
                            "stored, the same as the calibration file")
                : copyState(FirmwareCopyState::DiffersFromFile,
                            "stored, but it differs from the calibration file");
}

}  // namespace vexa::settings
