// The firmware privilege, taken in a forked child that first becomes the
// account under test (the parent keeps its own identity).
#include "firmware/firmware_privilege.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace vexa::firmware {
namespace {

constexpr uid_t kNobody = 65534;

enum class Account { Root, Nobody, NobodyPermittedSysAdmin };

// Asks libcap directly, independent of the code under test; a failed query counts as not held.
bool sysAdminIn(cap_flag_t set) {
    cap_t caps = cap_get_proc();
    cap_flag_value_t value = CAP_CLEAR;
    const bool held =
        caps != nullptr && cap_get_flag(caps, CAP_SYS_ADMIN, set, &value) == 0 && value == CAP_SET;
    cap_free(caps);
    return held;
}

// Nobody, holding CAP_SYS_ADMIN only in the permitted set when asked to.
bool becomeNobody(bool permittedSysAdmin) {
    // The order matters: setgroups and setgid need the privileges that setuid gives up, so setuid
    // comes last. PR_SET_KEEPCAPS must precede it, because leaving user ID 0 otherwise clears the
    // permitted set as well as the effective one.
    if (::prctl(PR_SET_KEEPCAPS, permittedSysAdmin ? 1 : 0, 0, 0, 0) != 0 ||
        ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        return false;
    }
    if (!permittedSysAdmin) {
        return !sysAdminIn(CAP_PERMITTED);
    }
    // cap_init starts with nothing set, so applying this leaves CAP_SYS_ADMIN permitted but not
    // effective, and drops the rest.
    cap_t caps = cap_init();
    const cap_value_t wanted[] = {CAP_SYS_ADMIN};
    const bool set = caps != nullptr &&
                     cap_set_flag(caps, CAP_PERMITTED, 1, wanted, CAP_SET) == 0 &&
                     cap_set_proc(caps) == 0;
    cap_free(caps);
    return set && !sysAdminIn(CAP_EFFECTIVE);
}

// Crosses the pipe as raw bytes, which works because the child is a fork of the same program and
// the struct holds no pointers.
struct ChildResult {
    bool setUp = false;
    win32::DWORD error = 0;
    bool effective = false;  // CAP_SYS_ADMIN in the effective set afterwards
};

ChildResult acquireAs(Account account) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ChildResult result;
        result.setUp =
            account == Account::Root || becomeNobody(account == Account::NobodyPermittedSysAdmin);
        if (result.setUp) {
            result.error = acquireFirmwarePrivilege();
            // Read after the call, in the process that made it, to show that the capability was
            // really raised and not just reported.
            result.effective = sysAdminIn(CAP_EFFECTIVE);
        }
        const bool sent = ::write(channel[1], &result, sizeof result) == sizeof result;
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    ChildResult result;
    // The parent has closed its write end, so a child that dies early gives end of file instead of
    // a hang. The short read then resets the result, and setUp stays false for the test to catch.
    if (::read(channel[0], &result, sizeof result) != sizeof result) {
        result = {};
    }
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

TEST(FirmwarePrivilegeTest, RootOrAPermittedSysAdminCapability) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing accounts needs root";
    }
    struct Case {
        const char* what;
        Account account;
        win32::DWORD error;
        std::optional<bool> effective;  // root's capabilities are the machine's affair
    };
    for (const Case& c : {Case{"root", Account::Root, win32::ERROR_SUCCESS, std::nullopt},
                          Case{"nobody", Account::Nobody, win32::ERROR_PRIVILEGE_NOT_HELD, false},
                          Case{"nobody with a permitted CAP_SYS_ADMIN",
                               Account::NobodyPermittedSysAdmin, win32::ERROR_SUCCESS, true}}) {
        SCOPED_TRACE(c.what);
        const ChildResult result = acquireAs(c.account);
        ASSERT_TRUE(result.setUp);
        EXPECT_EQ(result.error, c.error);
        // Root passes on its user ID before any capability is read, so its effective set is not
        // compared.
        if (c.effective) {
            EXPECT_EQ(result.effective, *c.effective) << "CAP_SYS_ADMIN in the effective set";
        }
    }
}

}  // namespace
}  // namespace vexa::firmware
