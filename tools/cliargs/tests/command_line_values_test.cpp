/*
 * Checks the exact results and error texts of the functions that turn command-line words into
 * integers, floats, EDID bytes, lists and option names. Accepted words are compared with the
 * expected value, and refused ones must throw std::invalid_argument. The message is compared in
 * full where the rejected text has to appear in it.
 */
#include "cliargs/command_line_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vexa::cli {
namespace {

TEST(CommandLineValuesTest, IntegersInCNotationWithinTheirRange) {
    EXPECT_EQ(parseInteger("17", 0, 255), 17);
    EXPECT_EQ(parseInteger("0x1F", 0, 255), 31);
    // A leading 0 means octal, so "010" is 8 and not 10.
    EXPECT_EQ(parseInteger("010", 0, 255), 8);
    EXPECT_EQ(parseInteger("-3", -5, 5), -3);
    // 256 and -1 lie just outside the range, "0x" has no digits after its prefix, and the last
    // value overflows 64 bits. A bare strtol would skip the space in " 1" and stop quietly at the
    // "a" of "12abc".
    for (const char* text : {"", "256", "-1", "12abc", " 1", "0x", "99999999999999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseInteger(text, 0, 255), std::invalid_argument);
    }
    try {
        parseInteger("300", 0, 255);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "not a whole number from 0 to 255: 300");
    }
}

TEST(CommandLineValuesTest, FloatsMustBeWholeAndFinite) {
    EXPECT_EQ(parseFloat("2.2"), 2.2f);
    EXPECT_EQ(parseFloat("-0.5"), -0.5f);
    EXPECT_EQ(parseFloat("1e3"), 1000.0f);
    // strtof accepts the nan and inf spellings, so they need a check of their own. 1e99 and
    // 0x1p200 are finite numbers but exceed the largest float, about 3.4e38.
    for (const char* text :
         {"", " 1", "nan", "NaN", "inf", "-inf", "infinity", "1e99", "-1e99", "2.2x", "0x1p200"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseFloat(text), std::invalid_argument);
    }
}

TEST(CommandLineValuesTest, CalendarYearsAsEdidBytes) {
    EXPECT_EQ(parseEdidYear("1990"), 0);
    // The byte counts years from 1990: 2020 - 1990 = 30, and 255 gives the last year, 2245.
    EXPECT_EQ(parseEdidYear("2020"), 30);
    EXPECT_EQ(parseEdidYear("2245"), 255);
    // "30" is refused although it is a valid byte value, because the input must be the calendar
    // year.
    for (const char* text : {"1989", "2246", "30", "", "2020.5"}) {
        SCOPED_TRACE(text);
        try {
            parseEdidYear(text);
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("not a calendar year from 1990 to 2245: ") + text);
        }
    }
}

TEST(CommandLineValuesTest, OptionErrorsNameTheOption) {
    EXPECT_STREQ(optionError(':', "--week").what(), "missing value after --week");
    EXPECT_STREQ(optionError('?', "--bogus").what(), "unknown option --bogus");
    // The "=1" is cut off, so the message names just the option.
    EXPECT_STREQ(optionError('?', "--bogus=1").what(), "unknown option --bogus");
    const option table[] = {{"week", required_argument, nullptr, 300},
                            {"year", required_argument, nullptr, 301},
                            {nullptr, 0, nullptr, 0}};
    EXPECT_EQ(longOptionName(table, 301), "--year");
    EXPECT_EQ(longOptionName(table, 302), "-?");
}

TEST(CommandLineValuesTest, ListsAndPanelIdentities) {
    // Empty text gives one empty item, not an empty list.
    EXPECT_EQ(splitList(""), (std::vector<std::string>{""}));
    EXPECT_EQ(splitList("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ((parseFloats<3>("2.4,2.2,2.0")), (std::array<float, 3>{2.4f, 2.2f, 2.0f}));
    EXPECT_THROW(parseFloats<3>("2.4,2.2"), std::invalid_argument);
    EXPECT_THROW(parseFloats<3>("2.4,nan,2.0"), std::invalid_argument);
    EXPECT_EQ(parsePanelIdBytes("06,AF,ED,b3"),
              (std::array<std::uint8_t, 4>{0x06, 0xAF, 0xED, 0xB3}));
    // Four items of at most two hex digits are required, without a 0x prefix; 1B3 would not fit a
    // byte.
    for (const char* text :
         {"06,AF,ED", "06,AF,ED,B3,00", "06,AF,ED,1B3", "06,AF,ED,G0", "0x06,AF,ED,B3"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parsePanelIdBytes(text), std::invalid_argument);
    }
}

}  // namespace
}  // namespace vexa::cli
