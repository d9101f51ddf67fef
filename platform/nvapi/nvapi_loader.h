// The NVAPI loader: loads the NVAPI library from its one fixed place under the
// system root, R/usr/lib/vexa/nvapi/libnvapi64.so, and reaches its functions by
// interface identifier. No search path (LD_LIBRARY_PATH, the working
// directory) is ever consulted. The library, once loaded, stays loaded for
// the life of the process.
#pragma once

#include <cstdint>

#include "nvapi_types.h"

namespace vexa::nvapi {

// Loads the library and runs its initialise function, serialised by the
// loader's lock. Until one run has answered 0 every call tries again; after
// that a call only counts and answers 0. libraryNotFound when the library
// cannot be loaded, noImplementation when it has no initialise function.
NvStatus initialize();

// The colour call. Makes sure the library is loaded (loading it, and running
// the initialisation while that has not yet succeeded) and calls its colour
// function; an initialisation failure does not stop the call, the driver
// answers for itself. libraryNotFound or noImplementation, without reaching
// the driver, when the library or the function is missing.
NvStatus colorControl(std::uint32_t displayId, NvColorBlock* block);

// How many initialisations have been asked for since the first that succeeded
// (that one included); 0 while none has.
std::uint32_t initializationCount();

}  // namespace vexa::nvapi
