// The engine's messages: lines on standard output, flushed at once so they
// interleave correctly with the caller's own output.
#pragma once

#include <cstdio>
#include <string>

namespace vexhue {

inline void writeLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace vexhue
