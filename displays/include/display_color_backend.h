// The display colour backend: the one small interface under the vendor shims
// (the graphics control object and the NVAPI library) through which a colour
// correction reaches a real output. An output's colour pipeline is an
// optional de-gamma table, an optional 3x3 colour matrix and a gamma table,
// applied in that order; a backend loads all parts of one request or none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexa::displays {

// Per-channel 16-bit tables, 65535 full scale, all three of one length.
struct GammaRamp {
    std::vector<std::uint16_t> red, green, blue;

    std::size_t size() const { return red.size(); }
    bool operator==(const GammaRamp&) const = default;
};

// Row r gives output channel r; the offsets are added after the matrix.
struct ColorMatrix {
    std::array<double, 9> coefficients{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<double, 3> offsets{0, 0, 0};

    bool operator==(const ColorMatrix&) const = default;
};

// A block exactly as a vendor interface received it, named for the vendor
// driver's register it programs: driver "intel" or "nvapi", register
// "gamma-ramp.bin", "csc-block.bin", "color-block.bin", ...
struct DriverBlock {
    std::string driver;
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// One request. Absent parts stay as the output holds them; an empty
// de-gamma ramp switches the de-gamma stage off (linear). `sent` holds the
// vendor blocks the parts were translated from, in the order they were
// handed over: a backend that stands in for the vendor's own driver (the
// simulated panel) keeps those, the others load the translated parts.
struct ColorLoad {
    std::optional<GammaRamp> degamma;
    std::optional<ColorMatrix> matrix;
    std::optional<GammaRamp> gamma;
    std::vector<DriverBlock> sent = {};
};

// What the output holds now. Parts the output does not have are absent.
struct ColorState {
    GammaRamp gamma;
    std::optional<GammaRamp> degamma;
    std::optional<ColorMatrix> matrix;

    bool operator==(const ColorState&) const = default;
};

struct Capabilities {
    std::size_t gammaSize = 0;    // entries per channel of the gamma table
    std::size_t degammaSize = 0;  // 0: no de-gamma stage
    bool matrix = false;          // a 3x3 colour matrix
    bool matrixOffsets = false;   // offsets added after the matrix
    // The backend stands in for the vendor's driver: it loads the blocks as
    // sent (ColorLoad::sent) and needs no translated parts.
    bool keepsDriverBlocks = false;
};

// Success, or why nothing was loaded / read. `notes` say, one line each,
// where a loaded correction went and which part of it an output could not
// hold (and so was not loaded), for the caller to show.
struct Outcome {
    bool ok = true;
    std::string error;
    std::vector<std::string> notes = {};

    static Outcome success() { return {}; }
    static Outcome failure(std::string why) { return {false, std::move(why)}; }
};

class DisplayColorBackend {
  public:
    virtual ~DisplayColorBackend() = default;

    // "desktop", "drm", "x11" or "sim".
    virtual std::string name() const = 0;
    // The output that shows the internal panel ("eDP-1", "card0-eDP-1", ...).
    virtual std::string outputName() const = 0;
    virtual Capabilities capabilities() const = 0;
    // Every ramp must have the size the capabilities name; a matrix needs a
    // matrix stage, and offsets of zero unless the output takes offsets.
    // All or nothing.
    virtual Outcome load(const ColorLoad& request) = 0;
    virtual std::optional<ColorState> readBack(std::string& error) = 0;
    // Where the colour is held besides the output, one line each (the
    // desktop backend's colord devices); empty for the others.
    virtual std::vector<std::string> describeHolders() { return {}; }
    // The vendor block of that driver and register as last loaded, for a
    // backend that keeps them; nothing from one that drives a real output.
    virtual std::optional<std::vector<std::uint8_t>> storedBlock(const std::string& driver,
                                                                 const std::string& name) {
        (void)driver;
        (void)name;
        return std::nullopt;
    }
};

}  // namespace vexa::displays
