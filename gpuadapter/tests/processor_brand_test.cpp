#include <gtest/gtest.h>

#include <array>
#include <string>

#include "processor_probe.h"
#include "vexgpu.h"

namespace {

// Registers as a processor with the brand "11th Gen Intel(R) Core(TM)
// i7-1185G7 @ 3.00GHz" answers them (leaf 0x80000002 first).
TEST(ProcessorBrand, IsDecodedFromTheRegistersUpToTheFirstZero) {
    const std::array<std::uint32_t, 12> registers = {
        0x68743131, 0x6E654720, 0x746E4920, 0x52286C65, 0x6F432029, 0x54286572,
        0x6920294D, 0x31312D37, 0x37473538, 0x33204020, 0x4730302E, 0x00007A48};
    EXPECT_EQ(vexgpu::brandFromRegisters(registers),
              "11th Gen Intel(R) Core(TM) i7-1185G7 @ 3.00GHz");
    std::array<std::uint32_t, 12> full{};
    full.fill(0x41414141);  // "AAAA" in all 48 bytes: no terminator
    EXPECT_EQ(vexgpu::brandFromRegisters(full), std::string(48, 'A'));
}

TEST(ProcessorBrand, IsReadFromThisProcessor) {
    const std::string brand = vexgpu::readProcessorBrandString();
    EXPECT_LE(brand.size(), 48u);
    EXPECT_EQ(brand.find('\0'), std::string::npos);
}

TEST(ProcessorBrand, GetIntelGenCodeJudgesThisProcessorsBrand) {
    EXPECT_EQ(GetIntelGenCode(), vexgpu::intelGenCodeFromBrand(vexgpu::readProcessorBrandString()));
}

}  // namespace
