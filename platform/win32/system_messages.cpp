/*
 * Looks up the English text of a Win32 error code in a table fixed at compile time. The table is
 * kept in ascending order of code, which a static_assert enforces and the binary search in
 * systemMessageText depends on. Texts are stored without a line break; the lookup adds it to the
 * copy it returns, so the caller owns the string and the table stays unchanged.
 */
#include "system_messages.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vexa::win32 {
namespace {

// Sorted by code.
constexpr std::pair<DWORD, const char*> kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_PIPE_BUSY, "All pipe instances are busy."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {ERROR_NOACCESS, "Invalid access to memory location."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_NO_TOKEN, "An attempt was made to reference a token that does not exist."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_REGISTRY_CORRUPT,
     "One of the files containing the system's Registry data had to be recovered by use of a log "
     "or alternate copy. The recovery was successful."},
    {ERROR_KEY_DELETED,
     "Illegal operation attempted on a registry key that has been marked for "
     "deletion."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
     "The service process could not connect to the "
     "service controller."},
    {ERROR_SERVICE_EXISTS, "The specified service already exists."},
    {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_UNSUPPORTED_TYPE, "Data of this type is not supported."},
};

// The order is that of the numeric values, not of the names or of the lines in win32_errors.h:
// ERROR_NO_TOKEN is 1008 and so stands between ERROR_INVALID_FLAGS (1004) and ERROR_BADDB (1009).
// An entry put in the wrong place stops the build here instead of making some lookups miss. Two
// entries with the same code would still pass, and the search would then return the first of them.
static_assert(std::is_sorted(std::begin(kMessages), std::end(kMessages),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

}  // namespace

std::optional<std::string> systemMessageText(DWORD code) {
    // Finds the first entry whose code is not below `code`. That is the entry itself if there is
    // one, otherwise the next higher code or the end of the table.
    const auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                                     [](const auto& entry, DWORD c) { return entry.first < c; });
    // Both tests are needed, and the end test must come first because the end iterator must not be
    // dereferenced. For code 7 the search stops at ERROR_NOT_ENOUGH_MEMORY (8), which is a
    // different code; for a code above 1630 it stops at the end. Either way there is no text.
    if (it == std::end(kMessages) || it->first != code) {
        return std::nullopt;
    }
    // Entries in the table must not carry their own line break, or the result would end with two.
    return std::string(it->second) + "\r\n";
}

}  // namespace vexa::win32
