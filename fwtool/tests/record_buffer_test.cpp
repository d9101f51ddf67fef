/*
 * Checks the header byte sum and the parsing of the stored length text, both as pure functions on
 * buffers in memory. A helper builds a header with a chosen sum and a separately chosen stored
 * value, so matching and mismatching records come from the same code.
 */
#include "record_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_record.h"

namespace vexfw {
namespace {

// A header whose summed bytes (0 to 27 and 32 to 141) add up to `sum`, with
// `stored` at 30-31.
RecordBuffer recordWithSum(std::uint32_t sum, std::uint16_t stored) {
    RecordBuffer record = zeroRecordBuffer();
    // Fills bytes with 255 until the sum is used up: 0x1234 is 4660, which gives 18 bytes of 255
    // and one of 70. At most 138 * 255 = 35190 can be placed; a larger sum would be cut.
    for (std::size_t offset = 0; offset < 142 && sum > 0; ++offset) {
        if (offset >= 28 && offset <= 31) {
            continue;
        }
        record[offset] = static_cast<std::uint8_t>(std::min<std::uint32_t>(sum, 255));
        sum -= record[offset];
    }
    record[30] = static_cast<std::uint8_t>(stored & 0xFF);
    record[31] = static_cast<std::uint8_t>(stored >> 8);
    return record;
}

TEST(RecordSumMatchesTest, ComparesTheSumOfTheHeaderWithTheStoredValue) {
    struct Case {
        const char* name;
        std::uint32_t sum;
        std::uint16_t stored;
        bool matches;
    };
    // 0x8123 is 33059, which would turn negative in a signed 16-bit comparison.
    for (const Case& c : {
             Case{"small sum", 0x1234, 0x1234, true},
             Case{"sum above 32767 is unsigned", 0x8123, 0x8123, true},
             Case{"bytes swapped", 0x1234, 0x3412, false},
             Case{"off by one", 0x1234, 0x1235, false},
             Case{"all zero", 0, 0, true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordSumMatches(recordWithSum(c.sum, c.stored)), c.matches);
    }
}

TEST(RecordSumMatchesTest, LeavesOutBothChecksAndTheBody) {
    RecordBuffer record = recordWithSum(0x1234, 0x1234);
    record[28] = 0xAB;  // the colour engine's checksum
    record[29] = 0xCD;
    record[142] = 0x77;  // first body byte
    EXPECT_TRUE(RecordSumMatches(record));
    // Bytes 27 and 32 border the bytes left out, so a range wrong by one on either side shows
    // here.
    record[27] ^= 1;
    EXPECT_FALSE(RecordSumMatches(record));
    // Restored, so the next mismatch can come from byte 32 alone.
    record[27] ^= 1;
    record[32] ^= 1;
    EXPECT_FALSE(RecordSumMatches(record));
}

TEST(RecordSumMatchesTest, ShortRecordsCountAsZeroPadded) {
    const std::vector<std::uint8_t> shortRecord{1, 2, 3};
    // The sum is 6, but bytes 30 and 31 lie past the end and count as 0.
    EXPECT_FALSE(RecordSumMatches(shortRecord));
    // 32 bytes end right after the stored value, the shortest span that holds it whole.
    std::vector<std::uint8_t> withSum(32, 0);
    withSum[0] = 6;
    withSum[30] = 6;
    EXPECT_TRUE(RecordSumMatches(withSum));
    EXPECT_TRUE(RecordSumMatches(std::vector<std::uint8_t>{}));
}

TEST(RecordLengthFromTextTest, TakesTheLeadingDecimalDigits) {
    struct Case {
        std::string text;
        std::uint64_t length;
    };
    // Ten digits fill the array with no zero byte after them, so parsing ends at the array's size;
    // that value also needs more than 32 bits.
    for (const Case& c : {
             Case{"4274", 4274},
             Case{"13490", 13490},
             Case{"12ab", 12},
             Case{"", 0},
             Case{"-5", 0},
             Case{" 42", 0},
             Case{"9999999999", 9999999999ULL},
         }) {
        SCOPED_TRACE(c.text);
        std::array<std::uint8_t, kLengthTextSize> text{};
        // The copy is unchecked, so a case may have at most kLengthTextSize characters.
        std::copy(c.text.begin(), c.text.end(), text.begin());
        EXPECT_EQ(recordLengthFromText(text), c.length);
    }
}

}  // namespace
}  // namespace vexfw
