// Whole-file reads: every size around the read buffer's steps and the
// caller's limit comes back whole or is refused whole.
#include "files/file_io.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temporary_folder.h"

namespace {

// The values of i * 7 alone repeat after 256 bytes, so the i / 251 term shifts them: bytes 0 and
// 256 would both be 0, but byte 256 becomes 1. A block read into the wrong place then shows up in
// the comparison.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

TEST(ReadRegularFile, SizesAroundTheStepsAndTheLimit) {
    vexa::testsupport::TemporaryFolder folder("vexa-file-io");
    struct Case {
        std::size_t size;
        std::size_t limit;
        bool read;
    };
    // A 255-byte file ends within a 256-byte first read. At 65536 the first read is capped at 64
    // KiB and comes back full, so a second one, of 70001 - 65536 = 4465 bytes, finds the end.
    const Case cases[] = {
        {0, 0, true},         {0, 100, true},       {1, 0, false},         {255, 70000, true},
        {256, 70000, true},   {257, 70000, true},   {65535, 70000, true},  {65536, 70000, true},
        {65537, 70000, true}, {70000, 70000, true}, {70001, 70000, false}, {200000, 300000, true},
        {4096, 4096, true},   {4097, 4096, false},  {300, 299, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", limit " + std::to_string(c.limit));
        const std::string path = (folder.path() / "file").string();
        const auto bytes = pattern(c.size);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read back.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const vexa::WholeFile file = vexa::readRegularFile(path, c.limit);
        if (c.read) {
            EXPECT_EQ(file.result, vexa::FileReadResult::Read);
            EXPECT_EQ(file.bytes, bytes);
        } else {
            EXPECT_EQ(file.result, vexa::FileReadResult::TooLarge);
            EXPECT_TRUE(file.bytes.empty());
        }
    }
}

// procfs reports a size of 0 for files that hold more than the first step.
TEST(ReadRegularFile, FileReportingSizeZeroIsReadWhole) {
    std::ifstream in("/proc/self/auxv", std::ios::binary);
    const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(expected.size(), 256u);
    const vexa::WholeFile file = vexa::readRegularFile("/proc/self/auxv", 64 * 1024);
    EXPECT_EQ(file.result, vexa::FileReadResult::Read);
    EXPECT_EQ(file.bytes, expected);

    // The reported 0 passes the size check, so the limit acts during the read: 101 bytes are asked
    // for, and receiving the 101st means too large.
    const vexa::WholeFile capped = vexa::readRegularFile("/proc/self/auxv", 100);
    EXPECT_EQ(capped.result, vexa::FileReadResult::TooLarge);
}

}  // namespace
