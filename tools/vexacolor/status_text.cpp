/*
 * Turns the colour engine's numeric statuses into sentences and decides which of them count as
 * success. A status is either a small plain number or, from 0x10000 up, a composite whose bytes
 * carry the reason for using a golden record and the outcome of applying it.
 */
#include "status_text.h"

#include <cstdio>

namespace vexa::vexacolor {
namespace {

// The cast gives %X the unsigned value it expects. At most "0x" and eight digits are written,
// which fits the buffer.
std::string hex(std::int32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<std::uint32_t>(status));
    return text;
}

const char* applicationOutcome(std::int32_t k) {
    switch (k) {
        case 0:
            return "the graphics adapter accepted the correction";
        case 1:
            return "the NVIDIA path rejected the correction";
        case 2:
            return "the Intel path rejected the correction";
        case 3:
            return "the golden record does not support this colour mode";
        default:
            return "unknown outcome";
    }
}

// Takes the top byte of a composite status, whereas applicationOutcome() takes bits 8 to 15.
const char* fallbackReason(std::int32_t reason) {
    switch (reason) {
        case 0:
            return "the calibration file belongs to another panel or is damaged";
        case 1:
            return "the calibration file is missing";
        case 2:
            return "the calibration file is unreadable or empty";
        default:
            return "of an unknown reason";
    }
}

}  // namespace

// In a composite status the outcome byte must be 0: 0x01010000 succeeds, 0x01010100 does not.
// Negative statuses fail both tests.
bool colorStatusSucceeded(std::int32_t status) {
    return status == 0 || (status >= 0x10000 && ((status >> 8) & 0xFF) == 0);
}

std::string describeColorStatus(std::int32_t status, const std::string& goldenFile) {
    // Worked example: 0x02010300 has reason 2, an unreadable or empty calibration file, and
    // outcome 3, a mode that the golden record does not support. Negative values cannot enter this
    // branch, so the shifts work on positive numbers.
    if (status >= 0x10000) {
        const std::int32_t reason = status >> 24;
        const std::int32_t k = (status >> 8) & 0xFF;
        return "golden record " + goldenFile + " used because " + fallbackReason(reason) + "; " +
               applicationOutcome(k) + " (status " + hex(status) + ")";
    }
    switch (status) {
        case 0:
            return "colour mode applied (status 0)";
        case -1:
            return "the NVIDIA path rejected the correction (status -1)";
        case -2:
            return "the Intel path rejected the correction (status -2)";
        case -3:
            return "the colour mode is not exactly one mode or not supported by the panel "
                   "(status -3)";
        case -99:
            return "no usable calibration or golden record, and resetting the display to its "
                   "native response failed (status -99)";
        default:
            return "unknown status " + std::to_string(status);
    }
}

// These numbers form a scale of their own: -1 means a missing calibration file here, but a
// rejection by the NVIDIA path in describeColorStatus().
std::string describeIccStatus(std::int32_t status) {
    switch (status) {
        case -1:
            return "no calibration file beside the program (status -1)";
        case -2:
            return "the calibration file is unreadable or empty (status -2)";
        case -3:
            return "the calibration file belongs to another panel (status -3)";
        case -4:
            return "the calibration file is damaged (status -4)";
        default:
            return "unknown status " + std::to_string(status);
    }
}

}  // namespace vexa::vexacolor
