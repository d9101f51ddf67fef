/*
 * Checks the conversions among UTF-8, UTF-16 and wide text against literals written out by hand.
 * Well-formed text must survive in both directions, malformed input must turn into an exact number
 * of U+FFFD, and an unpaired surrogate must come back unchanged.
 */
#include "text/wide_text.h"

#include <gtest/gtest.h>

namespace {

using namespace vexa::text;

TEST(WideText, RoundTripsEveryPlaneThroughEachForm) {
    const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA8";  // A é € 🎨
    const std::wstring wide = L"A\u00E9\u20AC\U0001F3A8";
    const std::u16string utf16 = u"A\u00E9\u20AC\U0001F3A8";

    EXPECT_EQ(wideFromUtf8(utf8), wide);
    EXPECT_EQ(utf8FromWide(wide), utf8);
    EXPECT_EQ(utf16FromUtf8(utf8), utf16);
    EXPECT_EQ(utf16FromWide(wide), utf16);
    EXPECT_EQ(utf8FromUtf16(utf16), utf8);
    EXPECT_EQ(wideFromUtf16(utf16), wide);
    ASSERT_EQ(utf16.size(), 5u);  // the emoji takes a surrogate pair
}

TEST(WideText, MalformedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string input;
        std::u32string expected;
    };
    // The decoder moves on by one byte after a failure, so F4 90 80 80, which would be 0x110000,
    // yields four U+FFFD rather than one.
    const Case cases[] = {
        {"\xFF", U"\uFFFD"},                                // never a lead byte
        {"\xC3", U"\uFFFD"},                                // truncated sequence
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong 3-byte form
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"a\xE2\x82z", U"a\uFFFD\uFFFDz"},                  // cut short by an ASCII byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decodeUtf8(c.input), c.expected);
    }
}

TEST(WideText, LoneSurrogatesKeepTheirIdentity) {
    // D800 is followed by 'y' and not by a low surrogate, so nothing is joined: it travels as ED
    // A0 80, while D801 gives ED A0 81.
    const std::u16string lone = {u'x', char16_t(0xD800), u'y'};
    const std::string utf8 = utf8FromUtf16(lone);
    EXPECT_EQ(utf16FromUtf8(utf8), lone);
    EXPECT_NE(utf8, utf8FromUtf16(std::u16string{u'x', char16_t(0xD801), u'y'}));
}

TEST(WideText, WideValuesOutsideUnicodeBecomeReplacementCharacters) {
    const std::wstring wide = {L'a', static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(utf16FromWide(wide), u"a\uFFFD");
    EXPECT_EQ(utf8FromWide(wide), "a\xEF\xBF\xBD");
}

}  // namespace
