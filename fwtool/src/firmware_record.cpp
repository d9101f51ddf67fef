#include "firmware_record.h"

#include <cstdio>
#include <span>

#include "firmware/firmware_privilege.h"
#include "firmware/firmware_variables.h"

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

bool FirmwareRecordStore::WriteFirmwareRecord(const RecordBuffer& record, std::size_t length) {
    if (length > kMaxRecordLength) {
        return false;
    }
    std::array<std::uint8_t, kLengthTextSize + 1> text{};
    std::snprintf(reinterpret_cast<char*>(text.data()), text.size(), "%zu", length);
    // A length that failed to store would later cut or pad the record while
    // it still passes the byte sum, so the record is stored only after it.
    if (privileged() != win32::ERROR_SUCCESS ||
        firmware::setFirmwareVariable(kLengthVariable, kLengthVariableGuid,
                                      std::span(text.data(), kLengthTextSize)) !=
            win32::ERROR_SUCCESS) {
        return false;
    }
    return privileged() == win32::ERROR_SUCCESS &&
           firmware::setFirmwareVariable(kRecordVariable, kRecordVariableGuid,
                                         std::span(record.data(), length + 2)) ==
               win32::ERROR_SUCCESS;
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
    result.error =
        firmware::getFirmwareVariable(kRecordVariable, kRecordVariableGuid, record).error;
    if (result.error != win32::ERROR_SUCCESS) {
        return result;
    }
    if (length == 0 || length > kMaxRecordLength) {
        result.error = win32::ERROR_INVALID_DATA;
        return result;
    }
    result.length = static_cast<std::size_t>(length);
    return result;
}

}  // namespace vexfw
