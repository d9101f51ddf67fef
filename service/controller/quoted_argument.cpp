#include "quoted_argument.h"

namespace tinto {

std::wstring QuoteArgument(std::wstring_view text) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes followed by a quote are doubled, then the quote escaped.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');  // they precede the closing quote
    quoted += L'"';
    return quoted;
}

}  // namespace tinto
