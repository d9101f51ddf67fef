// ICC version 4.3 display profiles: built with LittleCMS, header fields it
// does not let us choose patched into the serialised bytes, the MD5 profile
// ID computed over the final bytes, validated, and written atomically.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "calibration_record.h"

namespace vexhue {

// X, Y, Z of red, green, blue and white in absolute units: the white's Y is
// the panel's luminance.
struct AbsolutePrimaries {
    Xyz red;
    Xyz green;
    Xyz blue;
    Xyz white;
};

// The Bradford adaptation from `white` to D50, row order, single precision.
std::array<float, 9> bradfordToD50(const Xyz& white);

// s15Fixed16: clamped to -32768..32767, times 65536, nearest, halves away
// from zero.
std::int32_t toS15Fixed16(float value);

// The video card gamma a desktop loads from a calibration profile: 256
// 16-bit entries each of red, green and blue, the layout of a gamma ramp.
using VideoCardGamma = std::array<std::uint16_t, 3 * 256>;

// The serialised profile: header, then the tags desc, cprt, wtpt, bkpt, chad,
// rXYZ, gXYZ, bXYZ, lumi, rTRC, gTRC, bTRC, and vcgt when `vcgt` is given.
// `created` is the header's creation time (UTC).
std::vector<std::uint8_t> buildIccProfile(const std::string& description,
                                          const std::string& copyright,
                                          const AbsolutePrimaries& primaries,
                                          const std::array<float, 3>& gamma, std::time_t created,
                                          const VideoCardGamma* vcgt = nullptr);

// 0 valid, 1 warnings, 2 non-compliance, 3 errors; the report lists findings.
struct IccValidation {
    int status = 0;
    std::string report;
};

// Re-reads serialised bytes and checks what a v4 RGB display profile must
// hold: header fields and size, the profile ID, required tags and their
// types, and the consistency of white point and colorants.
IccValidation validateIccProfile(const std::vector<std::uint8_t>& profile);

// Builds, validates (findings to standard error) and writes the profile to
// `path` through a temporary file in the same folder; false when the file
// cannot be written.
bool writeIccProfile(const std::string& path, const std::string& description,
                     const std::string& copyright, const AbsolutePrimaries& primaries,
                     const std::array<float, 3>& gamma, const VideoCardGamma* vcgt = nullptr);

}  // namespace vexhue
