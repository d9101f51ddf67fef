/*
 * Converts numbers, strings and string lists to the byte images kept in the registry and back,
 * comparing them with bytes written out by hand. The reverse direction is also given short,
 * unterminated and odd-length images, which must still yield a result. No database or system root
 * is needed.
 */
#include "registry/value_images.h"

#include <gtest/gtest.h>

namespace {

using namespace vexa::registry;

TEST(ValueImages, NumbersAreLittleEndian) {
    EXPECT_EQ(dwordImage(0x12345678), (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(qwordImage(0x0102030405060708), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(dwordFromImage({0x78, 0x56, 0x34, 0x12}), 0x12345678u);
    EXPECT_EQ(dwordFromImage({0x01}), 1u);  // short images read as zero-extended
    // All 64 bits set would reveal a half lost to 32-bit arithmetic.
    EXPECT_EQ(qwordFromImage(qwordImage(~0ull)), ~0ull);
}

TEST(ValueImages, StringsAreUtf16WithTheirTerminator) {
    EXPECT_EQ(stringImage(""), (Bytes{0, 0}));
    EXPECT_EQ(stringImage(std::wstring_view(L"")), (Bytes{0, 0}));
    EXPECT_EQ(stringImage("A\xE2\x82\xAC"), (Bytes{'A', 0, 0xAC, 0x20, 0, 0}));
    // U+1F3A8 splits into the surrogates D83C and DFA8, each stored low byte first.
    EXPECT_EQ(stringImage(std::wstring_view(L"\U0001F3A8")), (Bytes{0x3C, 0xD8, 0xA8, 0xDF, 0, 0}));

    struct Case {
        Bytes image;
        std::string text;
    };
    const Case cases[] = {
        {{'a', 0, 'b', 0, 0, 0}, "ab"},
        {{'a', 0, 0, 0, 'b', 0, 0, 0}, "a"},  // up to the first terminator
        {{'a', 0, 'b', 0}, "ab"},             // no terminator
        {{'a', 0, 'b'}, "a"},                 // odd last byte ignored
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stringFromImage(c.image), c.text);
        EXPECT_EQ(wideStringFromImage(c.image), std::wstring(c.text.begin(), c.text.end()));
    }
}

TEST(ValueImages, MultiStringsEndWithAnExtraTerminator) {
    EXPECT_EQ(multiStringImage({}), (Bytes{0, 0}));
    EXPECT_EQ(multiStringImage({"a", "bc"}), (Bytes{'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
    EXPECT_EQ(multiStringFromImage(multiStringImage({"a", "bc"})),
              (std::vector<std::string>{"a", "bc"}));
    // An empty string ends the list, so the "b" behind it is ignored.
    EXPECT_EQ(multiStringFromImage({'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0}),
              std::vector<std::string>{"a"});
    // The last string counts even without any terminator.
    EXPECT_EQ(multiStringFromImage({'a', 0}), std::vector<std::string>{"a"});
    EXPECT_TRUE(multiStringFromImage({}).empty());
}

}  // namespace
