// Reading a whole file in a test, as text or as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::testsupport {

// The whole content of a file; empty when it cannot be read.
std::string readFileText(const std::string& path);
std::vector<std::uint8_t> readFileBytes(const std::string& path);

}  // namespace vexa::testsupport
