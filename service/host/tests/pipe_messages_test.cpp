// Request validation and splitting, and reply framing.
#include "pipe_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using brenwick::BuildReply;
using brenwick::BwReplyItem;
using brenwick::SplitRequest;
using Bytes = std::vector<std::uint8_t>;

struct InvalidCase {
    const char* name;
    Bytes message;
};

class InvalidRequestTest : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidRequestTest, IsRefused) {
    EXPECT_FALSE(SplitRequest(GetParam().message).has_value());
}

// A message is a two-byte little-endian command index, a one-byte argument count, then a four-byte
// length and the bytes of each argument. The huge lengths catch a 32-bit sum of position and
// length: 7 + 0xFFFFFFFC wraps to 3 and 12 + 0xFFFFFFF9 to 5, both of which would seem to lie
// inside the message.
INSTANTIATE_TEST_SUITE_P(
    Requests, InvalidRequestTest,
    testing::Values(InvalidCase{"Empty", {}}, InvalidCase{"TwoBytes", {0, 0}},
                    InvalidCase{"Index7", {7, 0, 0}}, InvalidCase{"Index65535", {0xFF, 0xFF, 0}},
                    InvalidCase{"PartialLengthField", {0, 0, 1, 1, 0, 0}},
                    InvalidCase{"LengthPastEnd", {0, 0, 1, 3, 0, 0, 0, 'a', 'b'}},
                    InvalidCase{"LengthFFFFFFFF", {0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
                    InvalidCase{"LengthFFFFFFFC", {0, 0, 1, 0xFC, 0xFF, 0xFF, 0xFF}},
                    InvalidCase{"LengthFFFFFFF9AfterFirst",
                                {0, 0, 2, 1, 0, 0, 0, 'a', 0xF9, 0xFF, 0xFF, 0xFF}},
                    InvalidCase{"SecondArgumentMissing", {4, 0, 2, 1, 0, 0, 0, 'a'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitRequest, FindsEveryArgumentAndIgnoresTrailingBytes) {
    const Bytes message{4, 0, 3, 2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 1, 0, 0, 0, 'c', 0xEE, 0xEE};
    const auto request = SplitRequest(message);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->commandIndex, 4);
    // Each start is the offset of the argument's bytes, past its length field: 3 + 4 = 7, then 7 +
    // 2 + 4 = 13, then 13 + 0 + 4 = 17. The empty argument keeps its place in the list.
    EXPECT_EQ(request->argumentStarts, (std::vector<std::size_t>{7, 13, 17}));
    EXPECT_EQ(Bytes(request->Argument(0).begin(), request->Argument(0).end()), (Bytes{'a', 'b'}));
    EXPECT_EQ(request->ArgumentLength(1), 0u);
    EXPECT_EQ(Bytes(request->Argument(2).begin(), request->Argument(2).end()), (Bytes{'c'}));

    // The shortest valid request: the three header bytes with an argument count of 0.
    const auto bare = SplitRequest(Bytes{3, 0, 0});
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->commandIndex, 3);
    EXPECT_TRUE(bare->argumentStarts.empty());
}

TEST(BuildReply, LaysOutCountLengthsAndBytes) {
    const std::uint32_t zero = 0;
    // Eight characters in an array of ten, so two zero bytes follow and are sent as part of the
    // item.
    const char version[10] = "1.0.0.11";
    EXPECT_EQ(BuildReply({{4, &zero}, {10, version}}),
              (Bytes{0x02, 0x04, 0,   0,   0,   0,   0,   0,   0,   0x0A, 0, 0,
                     0,    '1',  '.', '0', '.', '0', '.', '1', '1', 0,    0}));
    // A null pointer is accepted with length 0; the item still counts and contributes its four
    // length bytes.
    EXPECT_EQ(BuildReply({{0, nullptr}}), (Bytes{1, 0, 0, 0, 0}));
    EXPECT_EQ(BuildReply({}), (Bytes{0}));

    // The item count is a single byte, so 255 is the most it can hold; 256 would be stored as 0.
    const std::vector<BwReplyItem> tooMany(256, BwReplyItem{0, nullptr});
    EXPECT_THROW(BuildReply(tooMany), std::length_error);
}

}  // namespace
