// Request framing and reply parsing of the pipe's client side.
#include "pipe_client.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace brenwick;

// Spells out the wire layout: index 0x0104 as 04 01, the count 3, then the lengths 4, 0 and 3,
// each ahead of its bytes, 22 bytes in all. The empty argument still takes a length field, and 256
// arguments are one more than the count byte can hold.
TEST(FrameRequest, WritesIndexCountAndLengthPrefixedArguments) {
    const std::vector<BwBytes> arguments{LittleEndian32(0x8005), {}, {'a', 'b', 'c'}};
    EXPECT_EQ(FrameRequest(0x0104, arguments),
              (BwBytes{0x04, 0x01, 3, 4, 0, 0, 0, 0x05, 0x80, 0,   0,
                       0,    0,    0, 0, 3, 0, 0, 0,    'a',  'b', 'c'}));
    EXPECT_EQ(FrameRequest(3, {}), (BwBytes{3, 0, 0}));
    EXPECT_THROW(FrameRequest(0, std::vector<BwBytes>(256)), std::length_error);
}

struct ReplyCase {
    // Used as the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    BwBytes reply;
    // nullopt when the reply must be refused, as distinct from an empty list, which a count of 0
    // gives.
    std::optional<std::vector<BwBytes>> items;
};

class ParseReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ParseReplyTest, AcceptsExactlyWellFormedReplies) {
    EXPECT_EQ(ParseReply(GetParam().reply), GetParam().items);
}

// ItemPastEnd announces 4 bytes and has 2, HugeLength announces 0xFFFFFFFF and has 1, and
// TrailingBytes leaves one byte over after its only item.
INSTANTIATE_TEST_SUITE_P(
    Replies, ParseReplyTest,
    testing::Values(ReplyCase{"Version",
                              {0x02, 0x04, 0,   0,   0,   0,   0,   0,   0,   0x0A, 0, 0,
                               0,    '1',  '.', '0', '.', '0', '.', '1', '1', 0,    0},
                              std::vector<BwBytes>{{0, 0, 0, 0},
                                                   {'1', '.', '0', '.', '0', '.', '1', '1', 0, 0}}},
                    ReplyCase{"NoItems", {0}, std::vector<BwBytes>{}},
                    ReplyCase{"EmptyItem", {1, 0, 0, 0, 0}, std::vector<BwBytes>{{}}},
                    ReplyCase{"Empty", {}, std::nullopt},
                    ReplyCase{"ItemMissing", {1}, std::nullopt},
                    ReplyCase{"ShortLength", {1, 4, 0}, std::nullopt},
                    ReplyCase{"ItemPastEnd", {1, 4, 0, 0, 0, 1, 2}, std::nullopt},
                    ReplyCase{"HugeLength", {1, 0xFF, 0xFF, 0xFF, 0xFF, 1}, std::nullopt},
                    ReplyCase{"TrailingBytes", {1, 1, 0, 0, 0, 9, 9}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
