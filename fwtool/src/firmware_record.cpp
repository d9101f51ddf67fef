#include "firmware_record.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "firmware/firmware_privilege.h"
#include "firmware/firmware_variables.h"
#include "sysroot/system_root.h"

namespace vexfw {

using vexa::win32::DWORD;
namespace win32 = vexa::win32;
namespace firmware = vexa::firmware;

std::uint64_t recordLengthFromText(const std::array<std::uint8_t, kLengthTextSize>& text) {
    std::uint64_t value = 0;
    for (const std::uint8_t c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

DWORD FirmwareRecordStore::EnableFirmwarePrivilege() {
    const DWORD error = firmware::acquireFirmwarePrivilege();
    if (error == win32::ERROR_SUCCESS) {
        privilegeEnabled_ = true;
    }
    return error;
}

DWORD FirmwareRecordStore::privileged() {
    return privilegeEnabled_ ? win32::ERROR_SUCCESS : EnableFirmwarePrivilege();
}

namespace {

// The length variable's image of a record length.
std::array<std::uint8_t, kLengthTextSize> lengthText(std::size_t length) {
    std::array<std::uint8_t, kLengthTextSize + 1> text{};
    std::snprintf(reinterpret_cast<char*>(text.data()), text.size(), "%zu", length);
    std::array<std::uint8_t, kLengthTextSize> stored{};
    std::copy_n(text.begin(), kLengthTextSize, stored.begin());
    return stored;
}

}  // namespace

vexa::FileLock FirmwareRecordStore::LockRecord(vexa::FileLock::Kind kind) {
    return vexa::FileLock::onLockFile(vexa::underSystemRoot(kRecordLockPath), kind);
}

// The record variable is written first and the length after it: a -Set cut
// off in between leaves a length that belongs to the other record, which a
// read then refuses (see ReadFirmwareRecord) unless both records have the
// same length, when the pair is the new record whole. A length that cannot
// be stored puts the old record back, so a failed -Set leaves the old copy
// readable.
bool FirmwareRecordStore::WriteFirmwareRecord(const RecordBuffer& record, std::size_t length) {
    if (length > kMaxRecordLength) {
        return false;
    }
    RecordBuffer old = zeroRecordBuffer();
    const FirmwareRecordRead previous = ReadFirmwareRecord(old);
    const bool samePair =
        previous.error == win32::ERROR_SUCCESS && previous.length == length &&
        std::equal(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(length), record.begin());
    if (samePair) {
        return true;  // stored already: firmware storage wears with every write
    }

    if (privileged() != win32::ERROR_SUCCESS ||
        firmware::setFirmwareVariable(kRecordVariable, kRecordVariableGuid,
                                      std::span(record.data(), length + 2)) !=
            win32::ERROR_SUCCESS) {
        return false;  // the firmware keeps the variable it had
    }
    const auto text = lengthText(length);
    if (previous.error == win32::ERROR_SUCCESS && previous.length == length) {
        return true;  // the stored length is already this one
    }
    if (privileged() == win32::ERROR_SUCCESS &&
        firmware::setFirmwareVariable(kLengthVariable, kLengthVariableGuid, text) ==
            win32::ERROR_SUCCESS) {
        return true;
    }
    if (previous.error == win32::ERROR_SUCCESS) {
        firmware::setFirmwareVariable(kRecordVariable, kRecordVariableGuid,
                                      std::span(old.data(), previous.length + 2));
    }
    return false;
}

FirmwareRecordRead FirmwareRecordStore::ReadFirmwareRecord(RecordBuffer& record) {
    std::array<std::uint8_t, kLengthTextSize> text{};
    if (privileged() == win32::ERROR_SUCCESS) {
        // A failed read leaves the text zero, which gives length 0.
        firmware::getFirmwareVariable(kLengthVariable, kLengthVariableGuid, text);
    }
    const std::uint64_t length = recordLengthFromText(text);

    FirmwareRecordRead result;
    result.error = privileged();
    if (result.error != win32::ERROR_SUCCESS) {
        return result;
    }
    // The whole buffer may be filled: a record of kMaxRecordLength bytes is
    // stored with its two zero bytes.
    const firmware::VariableRead variable =
        firmware::getFirmwareVariable(kRecordVariable, kRecordVariableGuid, record);
    result.error = variable.error;
    if (result.error != win32::ERROR_SUCCESS) {
        return result;
    }
    // The pair is one record only when the record variable is exactly the
    // stored length plus its two zero bytes: a variable of another size is
    // the other half of an interrupted -Set, or was cut off (a full store, a
    // power loss), and its bytes up to the length could still pass the byte
    // sum.
    const bool consistent = length != 0 && length <= kMaxRecordLength &&
                            variable.size == length + 2 && record[length] == 0 &&
                            record[length + 1] == 0;
    if (!consistent ||
        !CanBeCalibrationRecord(std::span(record.data(), static_cast<std::size_t>(length)))) {
        std::fill(record.begin(), record.end(), 0);
        result.error = win32::ERROR_INVALID_DATA;
        return result;
    }
    result.length = static_cast<std::size_t>(length);
    return result;
}

}  // namespace vexfw
