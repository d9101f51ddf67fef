#include "processor_probe.h"

#include <gtest/gtest.h>

namespace {

struct BrandCase {
    const char* brand;
    std::uint8_t expected;
};

class GenCode : public ::testing::TestWithParam<BrandCase> {};

TEST_P(GenCode, FromBrandString) {
    EXPECT_EQ(vexgpu::intelGenCodeFromBrand(GetParam().brand), GetParam().expected)
        << GetParam().brand;
}

INSTANTIATE_TEST_SUITE_P(
    Brands, GenCode,
    ::testing::Values(
        // The worked examples.
        BrandCase{"Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz", 2},
        BrandCase{"Intel(R) Core(TM) i7-10750H CPU @ 2.60GHz", 2},
        BrandCase{"11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz", 8},
        BrandCase{"12th Gen Intel(R) Core(TM) i9-12900H", 16},
        BrandCase{"13th Gen Intel(R) Core(TM) i5-1335U", 16},
        BrandCase{"Intel(R) Xeon(R) CPU E5-2680 v4 @ 3.00GHz", 2},
        BrandCase{"AMD Ryzen 7 PRO Graphics", 2},
        // i3 does not qualify: the last token (the clock speed) decides.
        BrandCase{"Intel(R) Core(TM) i3-1215U CPU @ 1.20GHz", 2},
        // A letter before the prefix: no qualifying token, the last one decides.
        BrandCase{"Intel Core ai7-1265U x3-1165G7", 8},
        // The first qualifying token decides.
        BrandCase{"i7-1165G7 i9-12900H", 8}, BrandCase{"i9-12900H i7-1165G7", 16},
        // 21 is above 20: generation 2.
        BrandCase{"Intel Core i7-2137", 2},
        // Leading, trailing and repeated spaces make no empty tokens.
        BrandCase{"   Intel   Core   i7-1185G7   ", 8}, BrandCase{"Intel Core 2 i5-12x", 16},
        // A chosen token of three characters, shorter ones and no token at all.
        BrandCase{"Intel i7-", 2}, BrandCase{"Intel Core ab", 2}, BrandCase{"x", 2},
        BrandCase{"", 2}, BrandCase{"     ", 2},
        // Any last token is read; characters 3-4 are read up to the first non-digit.
        BrandCase{"CPU xx-12", 16}, BrandCase{"CPU abc12", 16}, BrandCase{"CPU abc 1", 2},
        BrandCase{"CPU abc-5", 2}, BrandCase{"i5-1X", 2}));

}  // namespace
