// Who may run each command, apart from how logind is asked.
#include "command_access.h"

#include <gtest/gtest.h>

namespace {

using namespace tinto;

// Both uids are non-zero, so neither gets through on root's pass, and they differ, so only kActive
// can match the active user.
constexpr uid_t kActive = 1000;
constexpr uid_t kOther = 1001;

TEST(CommandAccessTest, ChangesForRootAndTheActiveUserReadsForAll) {
    // The last row guards against reading an active root as leave for everyone: 1001 is compared
    // with 0 and refused.
    const struct {
        const char* name;
        CommandAccess access;
        uid_t uid;
        std::optional<uid_t> activeUser;
        bool allowed;
        bool asked;  // whether logind had to be asked
    } cases[] = {
        {"reading, anyone", CommandAccess::Reads, kOther, kActive, true, false},
        {"reading, nobody active", CommandAccess::Reads, kOther, std::nullopt, true, false},
        {"change by root", CommandAccess::Changes, 0, kActive, true, false},
        {"change by root, nobody active", CommandAccess::Changes, 0, std::nullopt, true, false},
        {"change by the active user", CommandAccess::Changes, kActive, kActive, true, true},
        {"change by another user", CommandAccess::Changes, kOther, kActive, false, true},
        {"change, nobody active", CommandAccess::Changes, kActive, std::nullopt, false, true},
        {"change, root is active", CommandAccess::Changes, kOther, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        // Counting the calls pins down when logind is consulted: not at all for reads or for uid
        // 0, exactly once for another user's change, even when the answer is nobody.
        const ActiveUserLookup lookup = [&] {
            ++asked;
            return c.activeUser;
        };
        EXPECT_EQ(mayRunCommand(c.access, c.uid, lookup), c.allowed);
        EXPECT_EQ(asked, c.asked ? 1 : 0);
    }
}

TEST(CommandAccessTest, TheServicesCommandsOnlyTheVersionAndTheReportAreOpenToAll) {
    // With a lookup that finds nobody, a command passes only because it is a read or because the
    // caller is uid 0.
    const auto gate = commandGate(colorCommandAccess(), [] { return std::optional<uid_t>(); });
    for (std::uint16_t index = 0; index < brenwick::kCommandCount; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(gate(kOther, index), index == brenwick::kGetDriverVersionCommand ||
                                           index == brenwick::kColorAccuracyReportCommand);
        EXPECT_TRUE(gate(0, index));
    }
    // Valid indexes run from 0 to kCommandCount - 1, so this one is just past the end, and root's
    // pass must not cover it.
    EXPECT_FALSE(gate(0, brenwick::kCommandCount));  // no such command
}

}  // namespace
