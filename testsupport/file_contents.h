// Reading a whole file in a test, as text or as bytes, and text as lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::testsupport {

// The whole content of a file; empty when it cannot be read.
std::string readFileText(const std::string& path);
std::vector<std::uint8_t> readFileBytes(const std::string& path);

// The lines of `text` without their line ends; a last line without one counts.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace vexa::testsupport
