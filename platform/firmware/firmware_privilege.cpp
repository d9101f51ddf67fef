/*
 * Accepts effective root without looking at capabilities; for other accounts it reads the
 * capability sets and raises CAP_SYS_ADMIN if needed. The raise outlasts the call.
 */
#include "firmware_privilege.h"

#include <sys/capability.h>
#include <unistd.h>

namespace vexa::firmware {
namespace {

bool hasCapability(cap_t caps, cap_flag_t set) {
    cap_flag_value_t value = CAP_CLEAR;
    return cap_get_flag(caps, CAP_SYS_ADMIN, set, &value) == 0 && value == CAP_SET;
}

bool raiseSysAdmin() {
    cap_t caps = cap_get_proc();
    if (caps == nullptr) {
        return false;
    }
    bool held = hasCapability(caps, CAP_EFFECTIVE);
    if (!held && hasCapability(caps, CAP_PERMITTED)) {
        const cap_value_t wanted[] = {CAP_SYS_ADMIN};
        // cap_set_flag changes only the copy in memory; cap_set_proc is what applies it.
        held =
            cap_set_flag(caps, CAP_EFFECTIVE, 1, wanted, CAP_SET) == 0 && cap_set_proc(caps) == 0;
    }
    cap_free(caps);
    return held;
}

}  // namespace

win32::DWORD acquireFirmwarePrivilege() {
    if (::geteuid() == 0 || raiseSysAdmin()) {
        return win32::ERROR_SUCCESS;
    }
    return win32::ERROR_PRIVILEGE_NOT_HELD;
}

}  // namespace vexa::firmware
