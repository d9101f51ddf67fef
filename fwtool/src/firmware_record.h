// The copy of the calibration record kept in two UEFI variables: its length
// as decimal text in "VexaColorLength" and its bytes, followed by two zero
// bytes, in "VexaColorProfile".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "files/file_lock.h"
#include "record_buffer.h"
#include "win32/win32_errors.h"

namespace vexfw {

inline constexpr char kLengthVariable[] = "VexaColorLength";
inline constexpr char kLengthVariableGuid[] = "{9F5BF8AA-F5AE-4AA9-8009-3E285DC2AE45}";
inline constexpr char kRecordVariable[] = "VexaColorProfile";
inline constexpr char kRecordVariableGuid[] = "{D2A88F44-5829-46AE-9EC1-5B1D9BA607DB}";
inline constexpr std::size_t kLengthTextSize = 10;
// Runs of the tool take turns on the pair: a -Set holds this lock
// exclusively, a read shares it.
inline constexpr char kRecordLockPath[] = "/run/lock/vexa/firmware-record.lock";

struct FirmwareRecordRead {
    std::size_t length = 0;                                 // valid when error is 0
    vexa::win32::DWORD error = vexa::win32::ERROR_SUCCESS;  // 0: the record was read
};

// The value of the leading decimal digits of the stored length text; 0 when
// it starts with anything else.
std::uint64_t recordLengthFromText(const std::array<std::uint8_t, kLengthTextSize>& text);

class FirmwareRecordStore {
  public:
    // Acquires the firmware privilege; 0 on success, else the error.
    vexa::win32::DWORD EnableFirmwarePrivilege();

    // Stores length bytes of record (plus the two zero bytes after them),
    // then the length; false when the pair does not hold the new record, and
    // then the old record is still the one stored.
    bool WriteFirmwareRecord(const RecordBuffer& record, std::size_t length);

    // Reads the stored record into a zero-filled buffer. A failed read
    // (ERROR_INVALID_DATA, the buffer zero again) too: a stored length of 0
    // or above kMaxRecordLength, a record variable that is not exactly that
    // length plus two zero bytes, and a record too short to be a calibration
    // record.
    FirmwareRecordRead ReadFirmwareRecord(RecordBuffer& record);

    // Runs of the tool take turns on the pair (kRecordLockPath under the
    // system root): a -Set holds the lock exclusively from its write to its
    // read-back, a copy out of firmware shares it. Taken once per run:
    // the lock is not recursive.
    static vexa::FileLock LockRecord(vexa::FileLock::Kind kind);

  private:
    // Before every firmware call: the privilege, enabled again when it is not
    // yet held; a non-zero result means the call is skipped.
    vexa::win32::DWORD privileged();

    bool privilegeEnabled_ = false;
};

}  // namespace vexfw
