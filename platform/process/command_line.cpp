/*
 * Cuts one wide command line into UTF-8 arguments by consuming a view from its front. The first
 * item follows a simpler rule without escapes; the later ones go through a scanner that tracks
 * quoting and runs of backslashes. Each helper removes what it has read from the view, so the
 * order of the calls decides where the next one starts.
 */
#include "command_line.h"

#include "text/wide_text.h"

namespace vexa::process {
namespace {

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The program name: up to the closing quote when it starts with one, else up
// to the first blank.
std::wstring programName(std::wstring_view& rest) {
    std::wstring name;
    if (!rest.empty() && rest.front() == L'"') {
        const std::size_t close = rest.find(L'"', 1);
        // Without a closing quote, the rest of the line is the name. For "a b" c the closing quote
        // is at index 4: 3 characters are taken and 5 removed.
        name = rest.substr(1, close == std::wstring_view::npos ? rest.size() - 1 : close - 1);
        rest.remove_prefix(close == std::wstring_view::npos ? rest.size() : close + 1);
    } else {
        std::size_t end = 0;
        while (end < rest.size() && !isBlank(rest[end])) {
            ++end;
        }
        name = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    return name;
}

// One argument after the program name; `rest` starts at its first character.
std::wstring nextArgument(std::wstring_view& rest) {
    std::wstring argument;
    bool quoted = false;
    std::size_t i = 0;
    while (i < rest.size() && (quoted || !isBlank(rest[i]))) {
        if (rest[i] == L'\\') {
            std::size_t backslashes = 0;
            while (i < rest.size() && rest[i] == L'\\') {
                ++backslashes;
                ++i;
            }
            // Three backslashes and a quote give one backslash and a literal quote; after two, the
            // quote stays unread and toggles grouping on the next pass.
            if (i < rest.size() && rest[i] == L'"') {
                argument.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    argument.push_back(L'"');
                    ++i;
                }
            } else {
                argument.append(backslashes, L'\\');
            }
        } else if (rest[i] == L'"') {
            // The group stays open after a doubled quote; outside a group the first quote only
            // opens one.
            if (quoted && i + 1 < rest.size() && rest[i + 1] == L'"') {
                argument.push_back(L'"');
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
        } else {
            argument.push_back(rest[i++]);
        }
    }
    rest.remove_prefix(i);
    return argument;
}

void skipBlanks(std::wstring_view& rest) {
    while (!rest.empty() && isBlank(rest.front())) {
        rest.remove_prefix(1);
    }
}

}  // namespace

std::vector<std::string> splitCommandLine(std::wstring_view commandLine) {
    std::vector<std::string> arguments;
    std::wstring_view rest = commandLine;
    skipBlanks(rest);
    if (rest.empty()) {
        return arguments;
    }
    arguments.push_back(text::utf8FromWide(programName(rest)));
    // Skipping before each test keeps trailing blanks from adding an empty argument.
    for (skipBlanks(rest); !rest.empty(); skipBlanks(rest)) {
        arguments.push_back(text::utf8FromWide(nextArgument(rest)));
    }
    return arguments;
}

}  // namespace vexa::process
