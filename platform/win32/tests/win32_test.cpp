/*
 * Checks the two lookups the Win32 layer offers, from errno values to error codes and from error
 * codes to message texts, on samples rather than on the whole tables.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "win32/system_messages.h"
#include "win32/win32_errors.h"

namespace vexa::win32 {
namespace {

TEST(Win32ErrorsTest, ErrnoMapsToTheCodeOfTheSameMeaning) {
    struct Case {
        int err;
        DWORD code;
    };
    // EXDEV has no case of its own in errnoToWin32, so it stands for the fallback to
    // ERROR_INVALID_FUNCTION.
    for (const Case c : {Case{0, ERROR_SUCCESS}, Case{ENOENT, ERROR_FILE_NOT_FOUND},
                         Case{EACCES, ERROR_ACCESS_DENIED}, Case{EPERM, ERROR_ACCESS_DENIED},
                         Case{EEXIST, ERROR_ALREADY_EXISTS}, Case{ENOSPC, ERROR_DISK_FULL},
                         Case{EXDEV, ERROR_INVALID_FUNCTION}}) {
        EXPECT_EQ(errnoToWin32(c.err), c.code) << c.err;
    }
}

TEST(SystemMessagesTest, TextsEndWithALineBreak) {
    EXPECT_EQ(systemMessageText(ERROR_ACCESS_DENIED), "Access is denied.\r\n");
    EXPECT_EQ(systemMessageText(ERROR_FILE_NOT_FOUND),
              "The system cannot find the file specified.\r\n");
    EXPECT_EQ(systemMessageText(ERROR_UNSUPPORTED_TYPE), "Data of this type is not supported.\r\n");
    // Larger than the last code in the table, so the search runs to its end.
    EXPECT_FALSE(systemMessageText(0xDEADBEEF).has_value());
}

}  // namespace
}  // namespace vexa::win32
