// vexarecord: writes a calibration record (DisplayColorProfile.bin or a golden
// file) from chosen values, with a valid checksum and firmware byte sum.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cliargs/command_line_values.h"
#include "records/record_builder.h"

namespace {

using vexa::recordgen::RecordFields;

const char* const kUsage =
    "usage: vexarecord --out FILE [options]\n"
    "  --table-length N      256 (Intel path) or 1024 (NVIDIA path); default 256\n"
    "  --week N --year N     identification bytes 18 and 19 (EDID bytes 16 and 17)\n"
    "  --panel-id B14,B15,B16,B17  EDID manufacturer and product bytes, hex\n"
    "  --modes MASK          supported colour modes; default 0x3F\n"
    "  --calibrated-mode N   mode of the stored matrix; default 2 (sRGB)\n"
    "  --matrix 9 floats     stored matrix, row order\n"
    "  --offsets R,G,B       channel offsets\n"
    "  --gamma R,G,B         panel gamma; default 2.2,2.2,2.2\n"
    "  --primaries 12 floats profile primaries: white, red, green, blue XYZ\n"
    "  --patches 12 floats   measured patches: white, red, green, blue XYZ\n"
    "  --bad-crc             store a wrong checksum at bytes 28-29\n"
    "  --no-byte-sum         leave the firmware byte sum at bytes 30-31 zero\n";

template <typename T>
T parseUnsigned(const std::string& text, long max) {
    return static_cast<T>(vexa::cli::parseInteger(text, 0, max));
}

int run(int argc, char** argv) {
    RecordFields fields;
    std::string out;
    bool badCrc = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == "--bad-crc") {
            badCrc = true;
            continue;
        }
        if (option == "--no-byte-sum") {
            fields.fillByteSum = false;
            continue;
        }
        if (i + 1 >= argc) {
            throw std::invalid_argument("missing value after " + option);
        }
        const std::string value = argv[++i];
        if (option == "--out") {
            out = value;
        } else if (option == "--table-length") {
            fields.tableLength = parseUnsigned<std::uint16_t>(value, 0xFFFF);
        } else if (option == "--week") {
            fields.panelWeek = parseUnsigned<std::uint8_t>(value, 0xFF);
        } else if (option == "--year") {
            fields.panelYear = parseUnsigned<std::uint8_t>(value, 0xFF);
        } else if (option == "--panel-id") {
            fields.panelIdBytes = vexa::cli::parsePanelIdBytes(value);
        } else if (option == "--modes") {
            fields.supportedModes = parseUnsigned<std::uint16_t>(value, 0xFFFF);
        } else if (option == "--calibrated-mode") {
            fields.calibratedMode = parseUnsigned<std::uint16_t>(value, 0xFFFF);
        } else if (option == "--matrix") {
            fields.storedMatrix = vexa::cli::parseFloats<9>(value);
        } else if (option == "--offsets") {
            fields.channelOffsets = vexa::cli::parseFloats<3>(value);
        } else if (option == "--gamma") {
            fields.panelGamma = vexa::cli::parseFloats<3>(value);
        } else if (option == "--primaries") {
            fields.profilePrimaries = vexa::cli::parseFloats<12>(value);
        } else if (option == "--patches") {
            fields.measuredPatches = vexa::cli::parseFloats<12>(value);
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    if (out.empty()) {
        throw std::invalid_argument("--out FILE is required");
    }
    auto record = vexa::recordgen::buildRecord(fields);
    if (badCrc) {
        record[28] ^= 0x5A;
    }
    if (!vexa::recordgen::writeFileAtomically(out, record)) {
        std::fprintf(stderr, "vexarecord: cannot write %s: %s\n", out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexarecord: %s\n%s", e.what(), kUsage);
        return 2;
    }
}
