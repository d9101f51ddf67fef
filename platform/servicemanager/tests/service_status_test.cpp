/*
 * Pins the exact text that formatStatusNotification builds from a SERVICE_STATUS. A table pairs
 * state, checkpoint and exit code with the expected string, and one loop runs each row.
 */
#include "servicemanager/service_status.h"

#include <gtest/gtest.h>

namespace vexa::servicemanager {
namespace {

TEST(StatusNotification, EachStateIsOneDatagramWithItsReadinessWord) {
    const struct {
        DWORD state, checkpoint, exitCode;
        const char* text;
    } cases[] = {
        {SERVICE_START_PENDING, 1, 0,
         "STATUS=SERVICE_START_PENDING checkpoint=1 wait_hint=0 exit_code=0"},
        {SERVICE_RUNNING, 0, 0,
         "STATUS=SERVICE_RUNNING checkpoint=0 wait_hint=0 exit_code=0\nREADY=1"},
        {SERVICE_STOP_PENDING, 2, 0,
         "STATUS=SERVICE_STOP_PENDING checkpoint=2 wait_hint=0 exit_code=0\nSTOPPING=1"},
        {SERVICE_STOPPED, 0, 4294967295u,
         "STATUS=SERVICE_STOPPED checkpoint=0 wait_hint=0 exit_code=4294967295"},
        {9, 3, 0, "STATUS=SERVICE_STATE_9 checkpoint=3 wait_hint=0 exit_code=0"},
    };
    for (const auto& c : cases) {
        // The wait hint stays 0 throughout. State 9 has no name, so its number is printed, and
        // exit code 4294967295 must come out unsigned, not as -1.
        const SERVICE_STATUS status{
            SERVICE_WIN32_OWN_PROCESS, c.state, 197, c.exitCode, 0, c.checkpoint, 0};
        EXPECT_EQ(formatStatusNotification(status), c.text);
    }
}

}  // namespace
}  // namespace vexa::servicemanager
