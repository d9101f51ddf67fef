// The system's optional parts: shared objects in its library folder (the
// folder that the programs' RPATH $ORIGIN/../lib names), loaded on first use.
// A program that never talks to colord or drives a real display so never
// loads the bus, X11 or DRM libraries, which would otherwise cost every start.
#pragma once

#include <string>

namespace vexa::modules {

// The library folder of the program or shared library this code is linked
// into: "<its folder>/../lib". Empty when that folder cannot be found.
std::string ownLibraryFolder();

// The address of the C symbol `symbol` in the module `fileName` of the
// library folder; null with `error` set (one line) when the module cannot be
// loaded or lacks the symbol. A module once loaded stays for the process's
// life, since objects it made may outlive any one caller's scope.
void* ownModuleSymbol(const std::string& fileName, const char* symbol, std::string& error);

}  // namespace vexa::modules
