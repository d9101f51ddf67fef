// Where the running program lives (GetModuleFileName of the process image).
#pragma once

#include <string>

namespace vexa {

// The full path of the calling process's executable file, from /proc/self/exe;
// empty when it cannot be read.
std::string executablePath();

// The folder of executablePath() without a trailing separator; empty when the
// path cannot be read.
std::string executableDirectory();

}  // namespace vexa
