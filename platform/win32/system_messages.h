// The message texts of the Win32 error codes the system can meet
// (FormatMessageA with FORMAT_MESSAGE_FROM_SYSTEM, default language).
#pragma once

#include <optional>
#include <string>

#include "win32_errors.h"

namespace vexa::win32 {

// The system's text for `code`, ending with "\r\n" as Windows' texts do;
// nothing for a code without a text (FormatMessageA fails for it).
std::optional<std::string> systemMessageText(DWORD code);

}  // namespace vexa::win32
