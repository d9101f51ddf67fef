// Command lines for the child programs quote each item so that it arrives as
// exactly one argument.
#include "command_line.h"

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
    const wchar_t* text;
    const wchar_t* quoted;
};

TEST(QuoteArgument, EnclosesPlainTextAndEscapesWhatWouldEndTheItem) {
    const QuoteCase cases[] = {
        {L"Vexa Book 14", L"\"Vexa Book 14\""},
        {L"/opt/vexa/bin/vexgpucmd", L"\"/opt/vexa/bin/vexgpucmd\""},
        {L"", L"\"\""},
        {L"a\\b", L"\"a\\b\""},                          // backslashes inside stay single
        {L"a\" /RESET \"b", L"\"a\\\" /RESET \\\"b\""},  // a quote cannot end the item
        {L"a\\\"b", L"\"a\\\\\\\"b\""},                  // backslash before a quote doubled
        {L"ends\\", L"\"ends\\\\\""},  // a trailing backslash cannot eat the quote
    };
    for (const QuoteCase& c : cases) {
        EXPECT_EQ(tinto::QuoteArgument(c.text), c.quoted) << "text: " << c.text;
    }
}

}  // namespace
