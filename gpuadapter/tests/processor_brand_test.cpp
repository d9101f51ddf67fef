#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "processor_probe.h"
#include "vexgpu.h"

namespace {

// The brand string read independently: leaves 0x80000002-4, EAX, EBX, ECX, EDX each.
std::string referenceBrand() {
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u) {
        return {};
    }
    std::string brand;
    for (unsigned leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        __get_cpuid(leaf, &a, &b, &c, &d);
        for (unsigned reg : {a, b, c, d}) {
            for (int byte = 0; byte < 4; ++byte) {
                brand.push_back(static_cast<char>(reg >> (8 * byte)));
            }
        }
    }
    return brand.substr(0, brand.find('\0'));
}

TEST(ProcessorBrand, IsReadFromTheExtendedLeavesUpToTheFirstZero) {
    const std::string brand = vexgpu::readProcessorBrandString();
    EXPECT_EQ(brand, referenceBrand());
    EXPECT_LE(brand.size(), 48u);
    EXPECT_EQ(brand.find('\0'), std::string::npos);
}

TEST(ProcessorBrand, GetIntelGenCodeJudgesTheBrandCapturedAtLoad) {
    EXPECT_EQ(GetIntelGenCode(), vexgpu::intelGenCodeFromBrand(referenceBrand()));
}

}  // namespace
