// The privilege to reach firmware variables (SeSystemEnvironmentPrivilege on
// Windows): on Linux, writing efivarfs needs effective root or CAP_SYS_ADMIN.
#pragma once

#include "win32/win32_errors.h"

namespace vexa::firmware {

// ERROR_SUCCESS when the process runs as effective root or holds CAP_SYS_ADMIN
// in its effective set; a CAP_SYS_ADMIN that is only permitted is raised into
// the effective set first, as Windows enables a held but disabled privilege.
// ERROR_PRIVILEGE_NOT_HELD otherwise.
win32::DWORD acquireFirmwarePrivilege();

}  // namespace vexa::firmware
