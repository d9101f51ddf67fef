// Command lines for the child programs, in the form that the launchers split
// back into a program and its arguments (the Windows command-line rules).
#pragma once

#include <string>
#include <string_view>

namespace tinto {

// `text` in double quotes, so that it arrives as exactly one argument: a '"'
// inside is written \", and backslashes that precede a '"' or the closing
// quote are doubled. Text without quotes or trailing backslashes is simply
// enclosed in quotes.
std::wstring QuoteArgument(std::wstring_view text);

}  // namespace tinto
