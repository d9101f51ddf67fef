/*
 * Chooses what to show when the panel's own record is unusable. It tries the model's golden file,
 * and an unacceptable suffix, a missing file, an unreadable file or a wrong checksum each lead to
 * the native reset. Only a record that passes all these checks is applied, and its outcome is
 * packed into one composite number.
 */
#include "golden_fallback.h"

#include <cstdio>

#include "calibration_record.h"
#include "color_association.h"
#include "console.h"
#include "files/executable_path.h"
#include "mode_application.h"
#include "vexgpu.h"

namespace vexhue {
namespace {

// The model name comes from outside: it must not lead out of the folder.
bool isSafeSuffix(const std::string& suffix) {
    return suffix.find('/') == std::string::npos && suffix.find('\0') == std::string::npos &&
           suffix != "..";
}

// Turns the 1 of `resetToNative` into 0 and everything else into -99.
std::int32_t nativeResetResult() {
    const std::int32_t result = resetToNative() == 1 ? 0 : -99;
    writeLine("Return : " + std::to_string(result));
    return result;
}

}  // namespace

std::string goldenFilePath(const std::string& suffix) {
    return vexa::executableDirectory() + "/Golden_" + suffix + ".bin";
}

std::uint8_t resetToNative() {
    disableIcc();
    InitialGraphic();
    return ResetGraphic(0);
}

std::int32_t useGoldenRecord(std::uint16_t mode, const std::string& suffix, FallbackReason reason) {
    writeLine("Try to use golden");
    const std::string path = goldenFilePath(suffix);
    // The suffix is tested first, so a rejected one is never looked up on disk.
    if (!isSafeSuffix(suffix) || !calibrationFileExists(path)) {
        writeLine("Golden not exist, using native...");
        return nativeResetResult();
    }
    writeLine("Read golden file form " + path + "...");
    disableIcc();
    const auto bytes = readCalibrationFile(path);
    if (!bytes) {
        writeLine("0 byte Golden, using native...");
        return nativeResetResult();
    }
    const CalibrationRecord golden(*bytes);
    if (!checkRecordCrc(golden)) {
        writeLine("Golden file incorrect, using native...");
        return nativeResetResult();
    }
    const std::int32_t status = applyMode(golden, mode, nullptr, 0);
    // The fields occupy separate bytes while the negated status stays within 0 to 255. With reason
    // 1, status -3 and mode 2 the sum is 16777216 + 65536 + 768 + 2 = 16843522, or 0x01010302.
    const std::int32_t result =
        (static_cast<std::int32_t>(reason) << 24) + 0x10000 + (-status << 8) + (mode & 0xFF);
    writeLine("Return : " + std::to_string(result));
    return result;
}

}  // namespace vexhue
