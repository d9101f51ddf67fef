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

#include "cliargs/command_line_options.h"
#include "cliargs/command_line_values.h"
#include "records/record_builder.h"

namespace {

using vexa::recordgen::RecordFields;

const char* const kUsage =
    "usage: vexarecord --out FILE [options]\n"
    "  --table-length N      256 (Intel path) or 1024 (NVIDIA path); default 256\n"
    "  --week N              panel week, byte 18 (EDID byte 16); default 12\n"
    "  --year YEAR           panel year 1990 to 2245, byte 19 = YEAR - 1990 (EDID\n"
    "                        byte 17); default 2020\n"
    "  --panel-id B14,B15,B16,B17  EDID manufacturer and product bytes, hex\n"
    "  --modes MASK          supported colour modes; default 0x3F\n"
    "  --calibrated-mode N   mode of the stored matrix; default 2 (sRGB)\n"
    "  --matrix 9 floats     stored matrix, row order\n"
    "  --offsets R,G,B       channel offsets\n"
    "  --gamma R,G,B         panel gamma; default 2.2,2.2,2.2\n"
    "  --primaries 12 floats profile primaries: white, red, green, blue XYZ (cd/m2)\n"
    "  --patches 12 floats   measured patches: white, red, green, blue XYZ (cd/m2)\n"
    "  --bad-crc             store a wrong checksum at bytes 28-29\n"
    "  --no-byte-sum         leave the firmware byte sum at bytes 30-31 zero\n"
    "Numbers must be finite. Exit status: 0 written, 1 not written, 2 bad command line.\n";

// The range check comes before the cast, so max must fit T or the cast would cut off high bits.
// The lower bound of 0 refuses negative numbers, and C notation works: 0x3F is 63.
template <typename T>
T parseUnsigned(const std::string& text, long max) {
    return static_cast<T>(vexa::cli::parseInteger(text, 0, max));
}

enum Option {
    // Starts above the range of a character, so these codes cannot collide with 'h' or with the
    // '?' and ':' that getopt uses for errors.
    kOut = 256,
    kTableLength,
    kWeek,
    kYear,
    kPanelId,
    kModes,
    kCalibratedMode,
    kMatrix,
    kOffsets,
    kGamma,
    kPrimaries,
    kPatches,
    kBadCrc,
    kNoByteSum,
};

// The third column is null, so getopt_long returns the code in the fourth column instead of
// storing it through a pointer. The row of zeros marks the end of the table and must stay last.
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"out", required_argument, nullptr, kOut},
    {"table-length", required_argument, nullptr, kTableLength},
    {"week", required_argument, nullptr, kWeek},
    {"year", required_argument, nullptr, kYear},
    {"panel-id", required_argument, nullptr, kPanelId},
    {"modes", required_argument, nullptr, kModes},
    {"calibrated-mode", required_argument, nullptr, kCalibratedMode},
    {"matrix", required_argument, nullptr, kMatrix},
    {"offsets", required_argument, nullptr, kOffsets},
    {"gamma", required_argument, nullptr, kGamma},
    {"primaries", required_argument, nullptr, kPrimaries},
    {"patches", required_argument, nullptr, kPatches},
    {"bad-crc", no_argument, nullptr, kBadCrc},
    {"no-byte-sum", no_argument, nullptr, kNoByteSum},
    {nullptr, 0, nullptr, 0},
};

// Reads the whole command line into fields first, then builds the record in memory and writes it
// last. A bad option therefore throws before the output file is touched. Returns 0 or 1;
// command-line errors leave as exceptions.
int run(int argc, char** argv) {
    // An option that is not given leaves the default of its field in place, and one given twice
    // keeps the later value.
    RecordFields fields;
    std::string out;
    bool badCrc = false;
    const vexa::cli::ReadOptions read =
        vexa::cli::readOptions(argc, argv, kOptions, [&](int code, const std::string& value) {
            switch (code) {
                case kOut:
                    out = value;
                    break;
                case kTableLength:
                    fields.tableLength = parseUnsigned<std::uint16_t>(value, 0xFFFF);
                    break;
                case kWeek:
                    fields.panelWeek = parseUnsigned<std::uint8_t>(value, 0xFF);
                    break;
                case kYear:
                    // Takes the calendar year and stores the byte: 2020 becomes 30.
                    fields.panelYear = vexa::cli::parseEdidYear(value);
                    break;
                case kPanelId:
                    fields.panelIdBytes = vexa::cli::parsePanelIdBytes(value);
                    break;
                case kModes:
                    fields.supportedModes = parseUnsigned<std::uint16_t>(value, 0xFFFF);
                    break;
                case kCalibratedMode:
                    fields.calibratedMode = parseUnsigned<std::uint16_t>(value, 0xFFFF);
                    break;
                case kMatrix:
                    // The template argument is the exact number of floats required; a shorter list
                    // throws.
                    fields.storedMatrix = vexa::cli::parseFloats<9>(value);
                    break;
                case kOffsets:
                    fields.channelOffsets = vexa::cli::parseFloats<3>(value);
                    break;
                case kGamma:
                    fields.panelGamma = vexa::cli::parseFloats<3>(value);
                    break;
                case kPrimaries:
                    fields.profilePrimaries = vexa::cli::parseFloats<12>(value);
                    break;
                case kPatches:
                    fields.measuredPatches = vexa::cli::parseFloats<12>(value);
                    break;
                case kBadCrc:
                    // Just remembered here, because the checksum exists only after buildRecord has
                    // run.
                    badCrc = true;
                    break;
                case kNoByteSum:
                    // buildRecord then skips the sum, and bytes 30-31 keep the zeros the record
                    // started with.
                    fields.fillByteSum = false;
                    break;
            }
        });
    // Answered before the checks below, so --help works without --out.
    if (read.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!read.operands.empty()) {
        throw vexa::cli::UsageError("unexpected argument " + read.operands.front());
    }
    // Catches both a missing --out and one with an empty value.
    if (out.empty()) {
        throw vexa::cli::UsageError("--out FILE is required");
    }
    auto record = vexa::recordgen::buildRecord(fields);
    if (badCrc) {
        // XOR with a nonzero mask changes the byte whatever it holds: 0x00 becomes 0x5A and 0x5A
        // becomes 0x00. The byte sum stays valid, since recordByteSum leaves out bytes 28 to 31.
        record[28] ^= 0x5A;
    }
    if (!vexa::recordgen::writeFileAtomically(out, record)) {
        // errno is still the one left by the write, so a call placed between the two could replace
        // the reason printed here.
        std::fprintf(stderr, "vexarecord: cannot write %s: %s (does its folder exist?)\n",
                     out.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Exceptions from run, whether a UsageError or a parser's std::invalid_argument, are left to
    // runTool, which ends the program with status 2 for a bad command line.
    return vexa::cli::runTool("vexarecord", [&] { return run(argc, argv); });
}
