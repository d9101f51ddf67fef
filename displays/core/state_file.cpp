/*
 * Converts a colour state to bytes and back. Encoding and decoding walk the fields in the same
 * order, so a change to one must be matched in the other. The sizes stand at the front, which lets
 * decodeState check the whole length once before it reads any table; the reader's own take calls
 * rely on that and check nothing.
 */
#include "state_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "color_tables.h"

namespace vexa::displays {

namespace {

// Shifting gives the same bytes on any host: 256 becomes 0, 1, 0, 0.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void putRamp(std::vector<std::uint8_t>& out, const GammaRamp& ramp) {
    for (const auto* table : {&ramp.red, &ramp.green, &ramp.blue}) {
        for (const std::uint16_t v : *table) {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
}

// The bit pattern is copied, not converted, so a matrix read back compares equal to the one
// written.
void putDouble(std::vector<std::uint8_t>& out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
}

// Keeps a reference, so the bytes must outlive it. Callers must ask has() before taking.
class Reader {
  public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    // The subtraction cannot wrap as long as the position stays within the bytes, while adding n
    // to the position could overflow for a huge n.
    bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    std::uint64_t take(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            v |= std::uint64_t(bytes_[at_++]) << (8 * i);
        }
        return v;
    }
    GammaRamp ramp(std::size_t entries) {
        GammaRamp ramp;
        for (auto* table : {&ramp.red, &ramp.green, &ramp.blue}) {
            for (std::size_t i = 0; i < entries; ++i) {
                table->push_back(static_cast<std::uint16_t>(take(2)));
            }
        }
        return ramp;
    }
    double real() {
        const std::uint64_t bits = take(8);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    bool done() const { return at_ == bytes_.size(); }

  private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encodeState(const ColorState& state) {
    std::vector<std::uint8_t> out;
    put32(out, static_cast<std::uint32_t>(state.gamma.size()));
    put32(out, state.degamma ? static_cast<std::uint32_t>(state.degamma->size()) : 0);
    put32(out, state.matrix ? 1 : 0);
    putRamp(out, state.gamma);
    if (state.degamma) {
        putRamp(out, *state.degamma);
    }
    if (state.matrix) {
        for (const double c : state.matrix->coefficients) {
            putDouble(out, c);
        }
        for (const double o : state.matrix->offsets) {
            putDouble(out, o);
        }
    }
    return out;
}

std::optional<ColorState> decodeState(const std::vector<std::uint8_t>& bytes) {
    Reader in(bytes);
    if (!in.has(12)) {
        return std::nullopt;
    }
    const std::size_t gammaEntries = in.take(4), degammaEntries = in.take(4);
    const std::uint64_t hasMatrix = in.take(4);
    // The sizes are checked before they are multiplied, which keeps the product small. Each entry
    // takes 6 bytes, 2 per channel: 256 gamma entries, no de-gamma and a matrix need 1536 + 96 =
    // 1632 bytes after the 12 of the header.
    if (!isUsableTableSize(gammaEntries) ||
        (degammaEntries != 0 && !isUsableTableSize(degammaEntries)) || hasMatrix > 1 ||
        !in.has(6 * (gammaEntries + degammaEntries) + (hasMatrix ? 12 * 8 : 0))) {
        return std::nullopt;
    }
    ColorState state;
    state.gamma = in.ramp(gammaEntries);
    if (degammaEntries != 0) {
        state.degamma = in.ramp(degammaEntries);
    }
    if (hasMatrix) {
        ColorMatrix matrix;
        for (double& c : matrix.coefficients) {
            c = in.real();
        }
        for (double& o : matrix.offsets) {
            o = in.real();
        }
        state.matrix = matrix;
    }
    // The check above only rules out too few bytes; this one rejects any left over.
    return in.done() ? std::optional(state) : std::nullopt;
}

std::optional<ColorState> readStateFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return decodeState({std::istreambuf_iterator<char>(file), {}});
}

}  // namespace vexa::displays
