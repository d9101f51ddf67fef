// The measured-response correction behind SetGraphicLUT: a few measured panel
// responses become one response table per channel, normalised and inverted;
// the inverse goes to NVIDIA as its output table, or to Intel as per-level
// exponents.
#pragma once

#include <cstdint>
#include <memory>

namespace vexgpu {

// Whether count records of (level, red, green, blue) can be corrected: at
// least two; whole-number levels rising strictly from exactly 0 to exactly
// 255; every value finite; no response of 0 above level 0 (a 0 there would
// be taken for a gap).
bool pointsKeepContract(const float* points, std::int32_t count);

// What an inverse entry keeps when no step of the response brackets its
// target (only possible for values that are not numbers): the NVIDIA tables
// keep the linear value j / (n - 1), the Intel ones 0.
enum class NoBracket { linear, zero };

// The working tables of one correction for a table length n: per channel the
// response table T and its inverse I, n entries each.
class ResponseTables {
  public:
    // Builds, normalises and inverts the responses; null when the tables
    // cannot be allocated. The points must keep the contract.
    static std::unique_ptr<ResponseTables> build(const float* points, std::int32_t count, int n,
                                                 NoBracket noBracket);

    int length() const { return n_; }
    const float* response(int c) const { return &response_[c * n_]; }
    const float* inverse(int c) const { return &inverse_[c * n_]; }

  private:
    ResponseTables(int n, std::unique_ptr<float[]> response, std::unique_ptr<float[]> inverse)
        : n_(n), response_(std::move(response)), inverse_(std::move(inverse)) {}
    bool fill(const float* points, std::int32_t count);
    void normalise();
    void invert(NoBracket noBracket);

    int n_;
    std::unique_ptr<float[]> response_, inverse_;
};

// The Intel branch: the 256 per-level exponents of channel c for the matrix m,
// the channel's target curve (x^2.2 scaled by its row sum, shifted by its
// offset) looked up in the inverse of 256-entry tables.
void intelExponentTable(const ResponseTables& tables, const float* m, int c, float* e);

// SetGraphicLUT: type 1 NVIDIA (1024 entries), type 2 Intel (256 entries).
bool setMeasuredResponseCorrection(std::uint8_t type, const float* m, const float* points,
                                   std::int32_t count, std::uint8_t code);

}  // namespace vexgpu
