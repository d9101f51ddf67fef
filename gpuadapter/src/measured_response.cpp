/*
 * Turns a few measured panel responses into a correction for one of two vendor paths.
 * setMeasuredResponseCorrection checks the type and the points, then ResponseTables::build fills
 * one response table per channel, normalises it and inverts it; the order matters because each
 * step reads what the one before left. Type 1 hands the three inverse tables straight to the
 * NVIDIA call, while type 2 first runs intelExponentTable per channel to look a target curve up in
 * the inverse. A failed check or allocation returns before any vendor call.
 */
#include "measured_response.h"

#include <cmath>
#include <new>

#include "color_inputs.h"
#include "intel_path.h"
#include "nvidia_path.h"

namespace vexgpu {

namespace {

constexpr int pointFloats = 4;  // level, red, green, blue
constexpr int levelCount = 256;
constexpr float topLevel = 255.0f;
constexpr int nvidiaTableLength = 1024;
constexpr int intelTableLength = 256;
// The Intel target curve.
constexpr float intelTargetExponent = 2.2f;

// The trailing parentheses zero the array, which fill needs because it reads 0 as a gap. A failed
// allocation gives a null pointer instead of an exception, so callers test the result.
template <typename T>
std::unique_ptr<T[]> allocateZeroed(std::size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// Step 2 of the Intel branch: the level (0-255) a target falls on. A value
// that is not a number counts as 0.
float clampedLevel(float h) {
    // The negated comparison also catches NaN, which would pass a plain h < 0 test and reach the
    // integer conversion in intelExponentTable.
    const float v = !(h >= 0.0f) ? 0.0f : (h > 1.0f ? 1.0f : h);
    return v * topLevel;
}

}  // namespace

void intelExponentTable(const ResponseTables& tables, const float* m, int c, float* e) {
    const float* t = tables.response(c);
    const float* inv = tables.inverse(c);
    const float s = rowSum(m, c);
    float q[intelTableLength];
    for (int k = 0; k < intelTableLength; ++k) {
        const float x = static_cast<float>(k) / topLevel;
        // After normalise t[0] is 0 and t[255] is 1, so this comes down to x^2.2 times the row
        // sum.
        q[k] = (std::pow(x, intelTargetExponent) * (t[255] - t[0]) + t[0]) * s;
    }
    e[0] = 0.0f;
    for (int r = 1; r < intelTableLength; ++r) {
        // With a row sum of 1 and no offset, r = 128 gives h = 0.2195 and level 55.98, so the
        // result lies between inv[55] and inv[56]. A row sum of 0 makes this 0 / 0, which
        // clampedLevel turns into level 0.
        const float h = (q[r] - q[0]) * q[255] / (q[255] - q[0]) + offsetOf(m, c);
        const float x = clampedLevel(h);
        const int i = static_cast<int>(std::floor(x));
        // At level 255 there is no right neighbour: inv[256] would be the next channel's first
        // entry, or past the end for the last channel.
        e[r] = i == 255 ? inv[255] : (inv[i + 1] - inv[i]) * (x - static_cast<float>(i)) + inv[i];
    }
}

bool pointsKeepContract(const float* points, std::int32_t count) {
    // Whole, strictly rising levels from 0 to 255 allow at most 256 points.
    if (points == nullptr || count < 2 || count > levelCount) {
        return false;
    }
    // Finiteness is tested first, so the comparisons below never meet NaN. Equal levels are
    // refused as well, since they would give fill a segment of length zero.
    for (std::int32_t k = 0; k < count; ++k) {
        const float* point = points + pointFloats * k;
        for (int v = 0; v < pointFloats; ++v) {
            if (!std::isfinite(point[v])) {
                return false;
            }
        }
        const float level = point[0];
        const bool rising = k == 0 ? level == 0.0f : level > points[pointFloats * (k - 1)];
        if (level != std::trunc(level) || !rising) {
            return false;
        }
        // Level 0 is exempt because fill looks for gaps from entry 1 on. The top response is also
        // normalise's divisor.
        if (level > 0.0f && (point[1] == 0.0f || point[2] == 0.0f || point[3] == 0.0f)) {
            return false;
        }
    }
    return points[pointFloats * (count - 1)] == topLevel;
}

std::unique_ptr<ResponseTables> ResponseTables::build(const float* points, std::int32_t count,
                                                      int n, NoBracket noBracket) {
    // The three channels lie end to end, channel c starting at c * n.
    auto response = allocateZeroed<float>(3 * static_cast<std::size_t>(n));
    auto inverse = allocateZeroed<float>(3 * static_cast<std::size_t>(n));
    if (!response || !inverse) {
        return nullptr;
    }
    std::unique_ptr<ResponseTables> tables(
        new (std::nothrow) ResponseTables(n, std::move(response), std::move(inverse)));
    if (!tables || !tables->fill(points, count)) {
        return nullptr;
    }
    tables->normalise();
    tables->invert(noBracket);
    return tables;
}

// The measured points at their table positions, the gaps between them filled
// along straight lines.
bool ResponseTables::fill(const float* points, std::int32_t count) {
    auto levels = allocateZeroed<float>(3 * levelCount);
    auto positions = allocateZeroed<int>(static_cast<std::size_t>(count));
    if (!levels || !positions) {
        return false;
    }
    for (std::int32_t k = 0; k < count; ++k) {
        const float* point = points + pointFloats * k;
        const int level = static_cast<int>(point[0]);
        for (int c = 0; c < 3; ++c) {
            levels[c * levelCount + level] = point[1 + c];
        }
        // For n = 1024 level 64 lands on 1023 * 64 / 255 = 256.75, so entry 257; for n = 256 the
        // position is the level itself. Distinct levels stay distinct because neighbours are at
        // least one entry apart.
        positions[k] = static_cast<int>(
            std::round(static_cast<double>(n_ - 1) * static_cast<double>(point[0]) / 255.0));
    }
    for (int c = 0; c < 3; ++c) {
        float* t = &response_[c * n_];
        for (std::int32_t k = 0; k < count; ++k) {
            t[positions[k]] = levels[c * levelCount + static_cast<int>(points[pointFloats * k])];
        }
        // A non-zero entry is the next measured point: the segment moves on.
        int k = 0;
        // Here positions[k] <= j < positions[k + 1] holds. Stopping at n - 2 leaves out the last
        // measured point, so k + 1 stays within count. With 0 at level 0 and 0.3 at level 64,
        // entry 32 of a 256-entry table becomes 0.15.
        for (int j = 1; j <= n_ - 2; ++j) {
            if (t[j] != 0.0f) {
                ++k;
                continue;
            }
            const int from = positions[k], to = positions[k + 1];
            t[j] =
                ((t[to] - t[from]) * static_cast<float>(j - from)) / static_cast<float>(to - from) +
                t[from];
        }
    }
    return true;
}

// Divides by the last response (which becomes 1.0 last) and starts at 0.
void ResponseTables::normalise() {
    for (int c = 0; c < 3; ++c) {
        float* t = &response_[c * n_];
        // Running upwards keeps the divisor at its measured value until the final step; downwards
        // it would become 1.0 first and leave the other entries unscaled.
        for (int j = 1; j < n_; ++j) {
            t[j] = t[j] / t[n_ - 1];
        }
        // The measured black is replaced, not subtracted, so the entries above keep their plain
        // quotients.
        t[0] = 0.0f;
    }
}

// For each target level j / (n - 1) of the straight target line, the input
// at which the response reaches it: found in the first step that brackets
// it, interpolated within the step.
void ResponseTables::invert(NoBracket noBracket) {
    const float last = static_cast<float>(n_ - 1);
    const double step = 1.0 / static_cast<double>(n_ - 1);
    for (int c = 0; c < 3; ++c) {
        const float* t = &response_[c * n_];
        float* inv = &inverse_[c * n_];
        inv[0] = 0.0f;
        for (int j = 1; j < n_; ++j) {
            const float x = static_cast<float>(j) / last;
            const float target = x * (t[n_ - 1] - t[0]) + t[0];  // the target line's exponent is 1
            inv[j] = noBracket == NoBracket::linear ? x : 0.0f;
            // The search restarts for each target because the responses need not rise throughout;
            // where a target is crossed more than once, the lowest input wins.
            for (int k = 1; k < n_; ++k) {
                // The strict left comparison means the width is above zero. With n = 256, t[10] =
                // 6/255, t[11] = 10/255 and a target of 8/255, the result is 10.5/255.
                if (t[k - 1] < target && target <= t[k]) {
                    const float rise = target - t[k - 1];
                    const float width = t[k] - t[k - 1];
                    const float from = static_cast<float>(k - 1) / last;
                    inv[j] = static_cast<float>(static_cast<double>(rise) * step /
                                                    static_cast<double>(width) +
                                                static_cast<double>(from));
                    break;
                }
            }
        }
    }
}

bool setMeasuredResponseCorrection(std::uint8_t type, const float* m, const float* points,
                                   std::int32_t count, std::uint8_t code) {
    if ((type != 1 && type != 2) || !pointsKeepContract(points, count)) {
        return false;
    }
    if (type == 1) {
        const auto tables =
            ResponseTables::build(points, count, nvidiaTableLength, NoBracket::linear);
        if (!tables) {
            return false;
        }
        // These pointers lead into tables, which has to outlive the call below.
        const float* const inverse[3] = {tables->inverse(0), tables->inverse(1),
                                         tables->inverse(2)};
        return nvidia::setMeasuredCorrection(m, inverse, code) == 1;
    }
    const auto tables = ResponseTables::build(points, count, intelTableLength, NoBracket::zero);
    auto exponents = allocateZeroed<float>(3 * intelTableLength);
    if (!tables || !exponents) {
        return false;
    }
    for (int c = 0; c < 3; ++c) {
        intelExponentTable(*tables, m, c, &exponents[c * intelTableLength]);
    }
    return intel::setGraphicExp(m, &exponents[0], &exponents[intelTableLength],
                                &exponents[2 * intelTableLength], code) == 1;
}

}  // namespace vexgpu
