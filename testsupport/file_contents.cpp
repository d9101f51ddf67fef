/*
 * Reads whole files through stream iterators and splits text at newlines.
 */
#include "file_contents.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace vexa::testsupport {

std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields the end iterator at once, hence the empty result.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    // Empty lines in between are kept: "a\n\nb" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

}  // namespace vexa::testsupport
