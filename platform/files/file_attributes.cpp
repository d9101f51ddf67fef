/*
 * Turns the errno of a failed stat into a Win32 code, looking at the parent folder only when
 * ENOENT leaves two meanings open.
 */
#include "file_attributes.h"

#include <sys/stat.h>

#include <cerrno>

namespace vexa {
namespace {

std::string parentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // For "/a" the cut at 0 would leave an empty string, not the root.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

win32::DWORD queryFileAttributesError(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return win32::ERROR_SUCCESS;
    }
    const int err = errno;
    if (err == ENOENT) {
        return isFolder(parentFolder(path)) ? win32::ERROR_FILE_NOT_FOUND
                                            : win32::ERROR_PATH_NOT_FOUND;
    }
    // Something on the way is not a folder, as in a path that continues below a plain file.
    if (err == ENOTDIR) {
        return win32::ERROR_PATH_NOT_FOUND;
    }
    return win32::errnoToWin32(err);
}

}  // namespace vexa
