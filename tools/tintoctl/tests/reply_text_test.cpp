/*
 * Feeds known numbers to each description function and checks the words that come back. The
 * refresh phrases are compared whole; the other tests look for a telling fragment, so the rest of
 * those sentences can be reworded freely. No service or process is involved.
 */
#include "tintoctl/reply_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ReplyTextTest, RefreshExitCodes) {
    // Negative exit codes are written as the unsigned values that arrive: 0xFFFFFFFF for -1,
    // 0xFFFFFFFC for -4.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "file was written from firmware"},
        {30, "file was present and its checksum correct"},
        {100, "file was missing and was rebuilt from firmware"},
        {0xFFFFFFFF, "reading the firmware copy failed; no file is left"},
        {0xFFFFFFFC, "the firmware copy failed its checksum; no file is left"},
        {9999, "vexfw did not start"},
        {7, "unknown exit code"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(tintoctl::describeRefreshExitCode(code), text) << code;
    }
}

TEST(ReplyTextTest, VisualModeResults) {
    EXPECT_NE(tintoctl::describeVisualModeResult(-100).find("arithmetic error"), std::string::npos);
    EXPECT_NE(tintoctl::describeVisualModeResult(0).find("(status 0)"), std::string::npos);
    // This status and the next match neither special case, so they show that other results reach
    // the colour library's text.
    EXPECT_NE(tintoctl::describeVisualModeResult(-2).find("Intel path rejected"),
              std::string::npos);
    EXPECT_NE(tintoctl::describeVisualModeResult(0x1010002).find("golden record"),
              std::string::npos);
}

TEST(ReplyTextTest, AccuracyResults) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "meets the thresholds"}, {4, "misses the thresholds"},   {1, "does not support"},
        {2, "not one of the six"},   {3, "nothing to predict from"}, {9, "unknown status"},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_NE(tintoctl::describeAccuracyResult(status).find(text), std::string::npos) << status;
    }
}

TEST(ReplyTextTest, StoreResults) {
    // 87 has its own case, while 1359 takes the default branch and must show up in the text.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "stored"}, {87, "nothing was stored"}, {1359, "could not be written (error 1359)"}};
    for (const auto& [code, text] : cases) {
        EXPECT_NE(tintoctl::describeStoreResult(code).find(text), std::string::npos) << code;
    }
}

}  // namespace
