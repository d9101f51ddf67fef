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

#include "record_builder.h"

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

long parseInteger(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0) {
        throw std::invalid_argument("not a number: " + text);
    }
    return value;
}

template <typename T>
T parseByteOrWord(const std::string& text, long max) {
    const long value = parseInteger(text);
    if (value < 0 || value > max) {
        throw std::invalid_argument("out of range: " + text);
    }
    return static_cast<T>(value);
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

template <size_t N>
std::array<float, N> parseFloats(const std::string& text) {
    const auto items = splitList(text);
    if (items.size() != N) {
        throw std::invalid_argument("expected " + std::to_string(N) + " values: " + text);
    }
    std::array<float, N> values{};
    for (size_t i = 0; i < N; ++i) {
        char* end = nullptr;
        values[i] = std::strtof(items[i].c_str(), &end);
        if (items[i].empty() || *end != '\0') {
            throw std::invalid_argument("not a number: " + items[i]);
        }
    }
    return values;
}

std::array<std::uint8_t, 4> parsePanelId(const std::string& text) {
    const auto items = splitList(text);
    if (items.size() != 4) {
        throw std::invalid_argument("expected four bytes: " + text);
    }
    std::array<std::uint8_t, 4> bytes{};
    for (size_t i = 0; i < 4; ++i) {
        bytes[i] = parseByteOrWord<std::uint8_t>("0x" + items[i], 0xFF);
    }
    return bytes;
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
            fields.tableLength = parseByteOrWord<std::uint16_t>(value, 0xFFFF);
        } else if (option == "--week") {
            fields.panelWeek = parseByteOrWord<std::uint8_t>(value, 0xFF);
        } else if (option == "--year") {
            fields.panelYear = parseByteOrWord<std::uint8_t>(value, 0xFF);
        } else if (option == "--panel-id") {
            fields.panelIdBytes = parsePanelId(value);
        } else if (option == "--modes") {
            fields.supportedModes = parseByteOrWord<std::uint16_t>(value, 0xFFFF);
        } else if (option == "--calibrated-mode") {
            fields.calibratedMode = parseByteOrWord<std::uint16_t>(value, 0xFFFF);
        } else if (option == "--matrix") {
            fields.storedMatrix = parseFloats<9>(value);
        } else if (option == "--offsets") {
            fields.channelOffsets = parseFloats<3>(value);
        } else if (option == "--gamma") {
            fields.panelGamma = parseFloats<3>(value);
        } else if (option == "--primaries") {
            fields.profilePrimaries = parseFloats<12>(value);
        } else if (option == "--patches") {
            fields.measuredPatches = parseFloats<12>(value);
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
