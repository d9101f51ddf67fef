// Splitting a Windows command line into the program's argument vector, with
// the rules of the C runtime's start-up code: white space separates
// arguments; double quotes group text with blanks; 2n backslashes before a
// quote give n backslashes and the quote groups, 2n+1 give n backslashes and
// a literal quote; other backslashes are literal; inside a quoted group, ""
// is a literal quote. The first item (the program) ends at the closing quote
// or at the first blank, backslashes being literal there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa::process {

// The arguments as UTF-8 text; empty for a blank command line.
std::vector<std::string> splitCommandLine(std::wstring_view commandLine);

}  // namespace vexa::process
