/*
 * Checks how the client reports failure, both for status numbers from the service and for calls
 * made when no service is there.
 */
#include "service_client.h"

#include <gtest/gtest.h>

#include "temporary_folder.h"

namespace vexa::settings {
namespace {

TEST(ServiceClient, WhichStatusesMeanNothingWasApplied) {
    const struct {
        std::int32_t status;
        bool failed;
    } cases[] = {
        {0, false}, {0x1010002, false},  // applied, or from the golden record
        {-1, true}, {-2, true},         {-3, true}, {-99, true}, {-100, true},
    };
    // The large code 0x1010002 counts as success; the failing statuses listed are negative.
    for (const auto& c : cases) {
        EXPECT_EQ(applyFailed(c.status), c.failed) << c.status;
    }
    const std::string sentence = describeFailedApply(-100);
    EXPECT_NE(sentence.find("reply -100"), std::string::npos) << sentence;
    EXPECT_NE(sentence.find("nothing was applied"), std::string::npos) << sentence;
}

TEST(ServiceClient, NoServiceMeansNotRunning) {
    testsupport::TemporarySystemRoot root;  // no socket under it
    // The calls all run while the list is built, so the empty root must already be in place.
    // 0x8002 is the visual-mode flag 0x8000 plus profile 2.
    for (const CallOutcome& outcome :
         {askVersion(), setColorProfile(2), adjustVisualMode(0x8002, 2, VisualParameters{}),
          storeVisualMode(0x8002, 2, VisualParameters{}), storeCurrentProfile(2)}) {
        EXPECT_EQ(outcome.state, CallState::NotRunning);
        EXPECT_FALSE(outcome.replied());
        EXPECT_NE(outcome.message.find("not running"), std::string::npos) << outcome.message;
    }
}

}  // namespace
}  // namespace vexa::settings
