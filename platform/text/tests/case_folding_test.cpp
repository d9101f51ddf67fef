#include "text/case_folding.h"

#include <gtest/gtest.h>

namespace {

using vexa::text::equalsIgnoringCase;
using vexa::text::foldCodePoint;

TEST(CaseFolding, LettersOfEachFoldedScriptMatchTheirCapitals) {
    struct Case {
        const char* a;
        const char* b;
    };
    const Case equal[] = {
        {"software\\oem", "SOFTWARE\\OEM"},
        {"Quorvel Palette", "quorvel palette"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // été / ÉTÉ
        {"\xC3\xBF", "\xC5\xB8"},                    // ÿ / Ÿ
        {"\xC5\x82\xC3\xB3"
         "d\xC5\xBA",
         "\xC5\x81\xC3\x93"
         "D\xC5\xB9"},                             // łódź / ŁÓDŹ
        {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},  // σς / ΣΣ
        {"\xCE\xAC", "\xCE\x86"},                  // ά / Ά
        {"\xD0\xBF\xD1\x80\xD0\xBE\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C",
         "\xD0\x9F\xD0\xA0\xD0\x9E\xD0\xA4\xD0\x98\xD0\x9B\xD0\xAC"},  // профиль
        {"\xD1\x91", "\xD0\x81"},                                      // ё / Ё
        {"\xEF\xBD\x81", "\xEF\xBC\xA1"},                              // full-width a / A
    };
    for (const Case& c : equal) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_TRUE(equalsIgnoringCase(c.a, c.b));
    }
}

TEST(CaseFolding, DistinctNamesStayDistinct) {
    struct Case {
        const char* a;
        const char* b;
    };
    const Case distinct[] = {
        {"Log", "Logs"},    {"\xC3\xB7", "\xC3\x97"},  // ÷ and × are not a letter pair
        {"\xC3\x9F", "SS"},                            // ß does not expand
        {"\xC4\xB1", "I"},                             // dotless ı keeps its identity
        {"@", "`"},                                    // neighbours of the ASCII letter ranges
        {"[", "{"},
    };
    for (const Case& c : distinct) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_FALSE(equalsIgnoringCase(c.a, c.b));
    }
}

TEST(CaseFolding, LatinExtendedAFollowsBothPairingsOfTheBlock) {
    EXPECT_EQ(foldCodePoint(0x101), 0x100u);  // ā, upper at even
    EXPECT_EQ(foldCodePoint(0x100), 0x100u);
    EXPECT_EQ(foldCodePoint(0x13A), 0x139u);  // ĺ, upper at odd
    EXPECT_EQ(foldCodePoint(0x139), 0x139u);
    EXPECT_EQ(foldCodePoint(0x14B), 0x14Au);  // ŋ, upper at even again
    EXPECT_EQ(foldCodePoint(0x17E), 0x17Du);  // ž
    EXPECT_EQ(foldCodePoint(0x138), 0x138u);  // ĸ has no capital
}

}  // namespace
