// The response tables, their normalisation and inversion, and the Intel
// exponent tables of the measured-response correction.
#include "measured_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using vexgpu::NoBracket;
using vexgpu::ResponseTables;

// Points come as groups of four floats, a level followed by its three channel responses, so the
// point count is the vector size divided by 4: a list of 12 floats makes 3 points. n is the number
// of entries in a table.
std::unique_ptr<ResponseTables> build(const std::vector<float>& points, int n,
                                      NoBracket noBracket = NoBracket::linear) {
    auto tables =
        ResponseTables::build(points.data(), static_cast<int>(points.size() / 4), n, noBracket);
    EXPECT_NE(tables, nullptr);
    return tables;
}

TEST(MeasuredResponse, PointsSitAtRoundedPositionsWithStraightGapsBetween) {
    const std::vector<float> points = {0, 0, 0, 0, 128, 0.5f, 0.5f, 0.5f, 255, 1, 1, 1};
    struct Case {
        // middle is the table index where level 128 must land once levels 0 to 255 are spread over
        // n entries.
        int n, middle;
    };
    // 1023 x 128 / 255 = 513.5..., rounded up; 255 x 128 / 255 = 128.
    for (const Case& c : {Case{1024, 514}, Case{256, 128}}) {
        const auto tables = build(points, c.n);
        const float* t = tables->response(1);
        const int last = c.n - 1;
        EXPECT_EQ(t[c.middle], 0.5f) << c.n;
        for (int j = 1; j < last; ++j) {
            // The comparison is exact, so this repeats the float arithmetic in order: multiply by
            // the rise, divide by the gap, then add the start value. With n 256, entry 64 is 0.5 x
            // 64 / 128 = 0.25.
            const float expected =
                j < c.middle    ? (0.5f * static_cast<float>(j)) / static_cast<float>(c.middle)
                : j == c.middle ? 0.5f
                                : (0.5f * static_cast<float>(j - c.middle)) /
                                          static_cast<float>(last - c.middle) +
                                      0.5f;
            ASSERT_EQ(t[j], expected) << "n " << c.n << " entry " << j;
        }
        EXPECT_EQ(t[last], 1.0f);
    }
}

TEST(MeasuredResponse, ResponsesAreDividedByTheLastAndStartAtZero) {
    const auto tables =
        build({0, 0.3f, 0.3f, 0.3f, 128, 0.5f, 1.0f, 0.2f, 255, 2.0f, 4.0f, 0.8f}, 256);
    // The channels have different last responses but the same ratio at level 128: 0.5 / 2, 1 / 4
    // and 0.2 / 0.8 all give 0.25. One divisor shared by the three would miss this.
    const float expected[3][3] = {{0.0f, 0.25f, 1.0f}, {0.0f, 0.25f, 1.0f}, {0.0f, 0.25f, 1.0f}};
    for (int c = 0; c < 3; ++c) {
        const float* t = tables->response(c);
        EXPECT_EQ(t[0], expected[c][0]) << c;  // the measured 0.3 at level 0 is dropped
        EXPECT_EQ(t[128], expected[c][1]) << c;
        EXPECT_EQ(t[255], expected[c][2]) << c;
    }
}

TEST(MeasuredResponse, InverseOfALinearResponseIsLinear) {
    for (int n : {1024, 256}) {
        const auto tables = build({0, 0, 0, 0, 255, 1, 1, 1}, n);
        for (int c = 0; c < 3; ++c) {
            for (int j = 0; j < n; ++j) {
                ASSERT_NEAR(tables->inverse(c)[j], static_cast<float>(j) / (n - 1), 1e-6f) << j;
            }
        }
    }
}

TEST(MeasuredResponse, InverseFollowsABentResponse) {
    // Half the light at a quarter of the input.
    const auto tables = build({0, 0, 0, 0, 64, 0.5f, 0.5f, 0.5f, 255, 1, 1, 1}, 256);
    const float* inv = tables->inverse(0);
    // The target 64/255, about 0.251, lies on the first segment, which climbs to 0.5 over 64
    // levels, so it is reached near level 32.1.
    EXPECT_NEAR(inv[64], (64.0 / 255.0 / 0.5) * 64.0 / 255.0, 1e-6);
    // The target 128/255 is just above 0.5, so it lies about 0.0039 of the way along the second
    // segment's 191 levels, near level 64.75.
    EXPECT_NEAR(inv[128], (64.0 + (128.0 / 255.0 - 0.5) / 0.5 * 191.0) / 255.0, 1e-6);
    EXPECT_EQ(inv[255], 1.0f);
}

TEST(MeasuredResponse, InverseTakesTheFirstStepThatReachesTheTarget) {
    // The response overshoots to 2.0 at level 128 and falls back to 1.0: every
    // target is first reached on the rising part.
    const auto tables = build({0, 0, 0, 0, 128, 2, 2, 2, 255, 1, 1, 1}, 1024);
    const float* inv = tables->inverse(2);
    for (int j = 1; j < 1024; ++j) {
        // The response climbs 2.0 over 514 positions, so it passes 1.0 at 257. The last entry is
        // 1.0 as well, and a search that settled on it would return a far larger input and break
        // this bound.
        ASSERT_LE(inv[j], 257.0f / 1023.0f) << j;  // half-way up to position 514
        ASSERT_NEAR(inv[j], j / 1023.0 * 257.0 / 1023.0, 1e-6) << j;
    }
}

TEST(MeasuredResponse, IntelExponentsStayWithinTheUnitRange) {
    const auto tables =
        build({0, 0, 0, 0, 100, 0.2f, 0.6f, 0.4f, 255, 1, 1, 1}, 256, NoBracket::zero);
    struct Case {
        const char* name;
        // Three rows of three coefficients, then one offset for each channel.
        float m[12];
    };
    for (const Case& c : {
             Case{"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
             Case{"offsets beyond the range", {1, 0, 0, 0, 1, 0, 0, 0, 1, 1.5f, -1.5f, 0.2f}},
             Case{"zero rows", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
             Case{"negative row", {-1, 0, 0, 0, 0.5f, 0, 0, 0, 2, 0, 0, 0}},
         }) {
        for (int ch = 0; ch < 3; ++ch) {
            float e[256];
            vexgpu::intelExponentTable(*tables, c.m, ch, e);
            EXPECT_EQ(e[0], 0.0f) << c.name;
            for (int r = 0; r < 256; ++r) {
                // Both comparisons are false for NaN, so this also catches a division or power
                // that has no valid result.
                ASSERT_TRUE(e[r] >= 0.0f && e[r] <= 1.0f)
                    << c.name << " channel " << ch << " level " << r;
            }
        }
    }
    // Identity, linear response: the exponent follows the x^2.2 target.
    const auto linear = build({0, 0, 0, 0, 255, 1, 1, 1}, 256, NoBracket::zero);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float e[256];
    vexgpu::intelExponentTable(*linear, identity, 0, e);
    for (int r = 1; r < 256; ++r) {
        ASSERT_NEAR(e[r], std::pow(r / 255.0f, 2.2f), 1e-5f) << r;
    }
    EXPECT_EQ(e[255], linear->inverse(0)[255]);
}

}  // namespace
