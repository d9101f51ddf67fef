/*
 * Turns the numbers the service replies with into fixed English phrases for the command line tool
 * to print. The functions share no state and do not depend on each other or on call order: a
 * number goes in and a phrase without a newline comes out. Numbers with no case of their own still
 * get an answer, either a general phrase or whatever the colour library's own description gives.
 */
#include "reply_text.h"

#include "vexacolor/status_text.h"

namespace tintoctl {

std::string describeRefreshExitCode(std::uint32_t exitCode) {
    // The negative labels need a signed operand: 0xFFFFFFFC becomes -4 here and 0xFFFFFFFF becomes
    // -1.
    switch (static_cast<std::int32_t>(exitCode)) {
        case 0:
            return "file was written from firmware";
        case 30:
            return "file was present and its checksum correct";
        case 100:
            return "file was missing and was rebuilt from firmware";
        case -1:
            return "reading the firmware copy failed; no file is left";
        case -4:
            return "the firmware copy failed its checksum; no file is left";
        case 9999:
            return "vexfw did not start";
        default:
            return "unknown exit code";
    }
}

std::string describeVisualModeResult(std::int32_t result) {
    // Tested before the library call below, because this number comes from the service and is not
    // a colour engine status.
    if (result == -100) {
        return "the colour engine stopped on an arithmetic error (degenerate calibration "
               "measurements); nothing was applied";
    }
    if (result == 0) {
        return "applied, or the panel's native response restored when no record was usable "
               "(status 0)";
    }
    return vexa::vexacolor::describeColorStatus(result, "Golden_<model>.bin");
}

std::string describeAccuracyResult(std::uint32_t status) {
    switch (status) {
        case 0:
            return "the correction meets the thresholds (mean CIEDE2000 <= 2, max <= 5)";
        case 4:
            return "the correction misses the thresholds (mean CIEDE2000 <= 2, max <= 5)";
        case 1:
            return "the calibration record does not support the colour mode";
        case 2:
            return "not one of the six colour modes";
        case 3:
            return "no usable calibration or golden record: nothing to predict from";
        default:
            return "unknown status";
    }
}

std::string describeStoreResult(std::uint32_t code) {
    switch (code) {
        case 0:
            return "stored; applied again at the next logon";
        case 87:
            return "refused: a value is not a finite number or the record is incomplete; "
                   "nothing was stored";
        default:
            // The number stays in the text, so 1359 reads "(error 1359)" and can be looked up.
            return "the settings store could not be written (error " + std::to_string(code) +
                   "); nothing was stored";
    }
}

}  // namespace tintoctl
