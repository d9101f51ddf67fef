// Builds calibration record images (DisplayColorProfile.bin, golden files)
// from chosen field values, with valid checksums unless told otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa::recordgen {

struct RecordFields {
    std::uint16_t tableLength = 256;
    std::uint16_t calibratedMode = 2;  // sRGB
    // Bytes 14 to 17: EDID manufacturer id and product code; "AUOB3ED".
    std::array<std::uint8_t, 4> panelIdBytes{0x06, 0xAF, 0xED, 0xB3};
    std::uint8_t panelWeek = 12;
    std::uint8_t panelYear = 30;  // 2020
    std::uint16_t supportedModes = 0x3F;
    std::array<float, 9> storedMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<float, 3> channelOffsets{0, 0, 0};
    std::array<float, 3> panelGamma{2.2f, 2.2f, 2.2f};
    // profilePrimaries: white, red, green, blue XYZ.
    std::array<float, 12> profilePrimaries{0.9505f, 1.0f,    1.089f,  0.4124f, 0.2126f, 0.0193f,
                                           0.3576f, 0.7152f, 0.1192f, 0.1805f, 0.0722f, 0.9505f};
    // measuredPatches: white, red, green, blue XYZ; white Y is the luminance.
    std::array<float, 12> measuredPatches{285.15f, 300.0f,  326.7f, 123.72f, 63.78f, 5.79f,
                                          107.28f, 214.56f, 35.76f, 54.15f,  21.66f, 285.15f};
    bool fillRecordCrc = true;
    bool fillByteSum = true;
};

// The full record (4274 bytes for table length 256, 13490 otherwise).
std::vector<std::uint8_t> buildRecord(const RecordFields& fields);

// The firmware tool's byte sum: bytes 0 to 27 and 32 to 141 added up.
std::uint16_t recordByteSum(const std::vector<std::uint8_t>& record);

// Re-computes the checksum at 28-29 and the byte sum at 30-31 in place.
void refreshChecks(std::vector<std::uint8_t>& record);

// Writes bytes to path through a temporary file and a rename; false on error.
bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace vexa::recordgen
