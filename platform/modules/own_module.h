// The system's optional parts: shared objects in its library folder (the
// folder that the binaries' RUNPATH names), loaded on first use.
// A program that never talks to colord or drives a real display so never
// loads the bus, X11 or DRM libraries, which would otherwise cost every start.
#pragma once

#include <string>

namespace vexa::modules {

// The address of the C symbol `symbol` in the module `fileName`, found where
// the binary this code is linked into finds its libraries; null with `error` set
// (one line) when the module cannot be loaded or lacks the symbol. A module
// once loaded stays for the process's life, since objects it made may
// outlive any one caller's scope.
void* ownModuleSymbol(const char* fileName, const char* symbol, std::string& error);

}  // namespace vexa::modules
