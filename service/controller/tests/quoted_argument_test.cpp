// Command lines for the child programs quote each item so that it arrives as
// exactly one argument.
#include "quoted_argument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/command_line.h"
#include "text/wide_text.h"

namespace {

using tinto::QuoteArgument;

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
        EXPECT_EQ(QuoteArgument(c.text), c.quoted) << "text: " << c.text;
    }
}

TEST(QuoteArgument, EveryTextComesBackWholeFromTheLaunchersSplitting) {
    const std::wstring tool = L"/opt/vexa dir/bin/vexgpucmd";
    for (const std::wstring text :
         {L"Vexa Book 14", L"", L"a\\\"b", L"\"", L"x\\", L"\\\\server\\share\\", L"tab\there",
          L"a\" /RESET \"b", L"\u00e9t\u00e9 \u20ac"}) {
        const std::wstring commandLine = QuoteArgument(tool) + L" /ALL " + QuoteArgument(text);
        const std::vector<std::string> expected = {vexa::text::utf8FromWide(tool), "/ALL",
                                                   vexa::text::utf8FromWide(text)};
        EXPECT_EQ(vexa::process::splitCommandLine(commandLine), expected) << commandLine;
    }
}

}  // namespace
