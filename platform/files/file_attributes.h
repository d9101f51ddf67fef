// The attribute query of a file (GetFileAttributes), reduced to the error it
// reports: callers decide on ERROR_FILE_NOT_FOUND versus ERROR_PATH_NOT_FOUND.
#pragma once

#include <string>

#include "win32/win32_errors.h"

namespace vexa {

// ERROR_SUCCESS when the path's attributes can be read. Linux reports ENOENT
// both for a missing file and for a missing folder on the way; as on Windows,
// the first is ERROR_FILE_NOT_FOUND (the parent folder exists) and the second
// ERROR_PATH_NOT_FOUND. Other failures map through errnoToWin32.
win32::DWORD queryFileAttributesError(const std::string& path);

}  // namespace vexa
