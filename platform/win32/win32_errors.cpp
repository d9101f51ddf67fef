/*
 * Translates Linux errno values into Win32 error codes through a single switch. Several errno
 * values may share one code, so the mapping cannot be reversed.
 */
#include "win32_errors.h"

#include <cerrno>

namespace vexa::win32 {

DWORD errnoToWin32(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        // A missing name and a path component that is not a directory stay apart, as Win32 has a
        // code for each.
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
        case EAGAIN:  // a thread or process the system cannot start now
            return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EBUSY:
            return ERROR_BUSY;
        case EPIPE:
        case ECONNRESET:
            return ERROR_BROKEN_PIPE;
        case ENOTCONN:
            return ERROR_PIPE_NOT_CONNECTED;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        // On Linux EOPNOTSUPP has the same value, so it is covered here and a case of its own
        // would not compile.
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        case EIO:
            return ERROR_READ_FAULT;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

// Call it directly after the failed call, since a later library call may overwrite errno.
DWORD lastErrorFromErrno() {
    return errnoToWin32(errno);
}

}  // namespace vexa::win32
