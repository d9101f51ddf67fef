// Whole-file replacement: a reader finds the old content or the new one,
// never a half-written file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "file_io.h"

namespace vexa {

// Writes `bytes` to a temporary file in the folder of `path` with permission
// bits `mode`, flushes it to disk and renames it over `path`. On failure the
// temporary file is removed and `path` is left as it was.
bool replaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                           mode_t mode);

}  // namespace vexa
