#include "process/command_line.h"

#include <gtest/gtest.h>

namespace {

using vexa::process::splitCommandLine;
using Args = std::vector<std::string>;

TEST(SplitCommandLineTest, FollowsTheWindowsRules) {
    const struct {
        const wchar_t* commandLine;
        Args expected;
    } cases[] = {
        {L"\"/opt/vexa/bin/vexgpucmd\" /E", {"/opt/vexa/bin/vexgpucmd", "/E"}},
        {L"\"/opt/my tools/vexgpucmd\" \"12\" \"30\" \"3\" \"Vexa Book 14\"",
         {"/opt/my tools/vexgpucmd", "12", "30", "3", "Vexa Book 14"}},
        {L"\"/bin/x\" /ALL \"\"", {"/bin/x", "/ALL", ""}},
        {L"  /bin/x   a\tb  ", {"/bin/x", "a", "b"}},
        // Backslashes: literal unless before a quote.
        {L"x a\\b c\\\\d", {"x", "a\\b", "c\\\\d"}},
        {L"x a\\\"b", {"x", "a\"b"}},          // 1 backslash + quote: literal quote
        {L"x a\\\\\"b c\"", {"x", "a\\b c"}},  // 2 backslashes + quote: one backslash, quote groups
        {L"x \"a\"\"b\"", {"x", "a\"b"}},      // "" inside quotes: literal quote
        {L"x \"unterminated arg", {"x", "unterminated arg"}},
        // The program name keeps backslashes and ends at its closing quote.
        {L"\"C:\\tools\\x\"y z", {"C:\\tools\\x", "y", "z"}},
        {L"C:\\tools\\x\\\"", {"C:\\tools\\x\\\""}},
        {L"\"unterminated program", {"unterminated program"}},
        // Shell syntax means nothing.
        {L"x ;rm -rf / $(id) `id` | y", {"x", ";rm", "-rf", "/", "$(id)", "`id`", "|", "y"}},
        {L"\"/bin/caf\u00e9\" \u00fc", {"/bin/caf\xc3\xa9", "\xc3\xbc"}},
        {L"", {}},
        {L" \t ", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitCommandLine(c.commandLine), c.expected);
    }
}

}  // namespace
