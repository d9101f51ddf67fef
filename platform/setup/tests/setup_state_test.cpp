/*
 * Checks both setup questions against temporary system roots filled with small files. Each case
 * builds a fresh root, writes the machine ID or the process entries into it, and calls the
 * function under test, so no case sees another's files.
 */
#include "setup/setup_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(SetupStateTest, ImageStateFollowsTheMachineId) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"0123456789abcdef0123456789abcdef\n", "IMAGE_STATE_COMPLETE"},
        {"0123456789ABCDEF0123456789ABCDEF", "IMAGE_STATE_COMPLETE"},
        {std::nullopt, "IMAGE_STATE_UNDEPLOYABLE"},
        {"", "IMAGE_STATE_UNDEPLOYABLE"},
        {"uninitialized\n", "IMAGE_STATE_UNDEPLOYABLE"},
        {"0123456789abcdef0123456789abcde\n", "IMAGE_STATE_UNDEPLOYABLE"},    // 31 digits
        {"0123456789abcdef0123456789abcdef0\n", "IMAGE_STATE_UNDEPLOYABLE"},  // 33 digits
        {"0123456789abcdef0123456789abcdeg\n", "IMAGE_STATE_UNDEPLOYABLE"},
        {"0123456789abcdef0123456789abcdef\n\n", "IMAGE_STATE_UNDEPLOYABLE"},
        {std::string(1 << 20, 'a'), "IMAGE_STATE_UNDEPLOYABLE"},
    };
    for (const auto& [content, expected] : cases) {
        vexa::testsupport::TemporarySystemRoot root;
        // No content means no file at all, which is a different case from the empty file written
        // for "".
        if (content) {
            fs::create_directories(root.path() / "etc");
            std::ofstream(root.path() / "etc/machine-id", std::ios::binary) << *content;
        }
        EXPECT_EQ(vexa::setup::imageStateFromMachineId(), expected)
            << (content ? content->substr(0, 40) : "<missing>");
    }
}

TEST(SetupStateTest, FirstRunSetupIsRecognisedByExactProgramName) {
    // The lengths are given because a string built from a plain literal would stop at the first
    // NUL. The first row is 32 characters, a NUL, 15 characters and a NUL, 49 in all. The last row
    // has a setup program only as an argument, which must not count.
    const std::pair<std::string, bool> cases[] = {
        {std::string("/usr/libexec/gnome-initial-setup\0--existing-user\0", 49), true},
        {std::string("oem-config\0", 11), true},
        {std::string("/usr/bin/OEM-Config\0", 20), false},
        {std::string("/usr/bin/gnome-initial-setup-copy-worker\0", 41), false},
        {std::string("/usr/bin/bash\0/usr/bin/oem-config\0", 34), false},
    };
    for (const auto& [cmdline, expected] : cases) {
        vexa::testsupport::TemporarySystemRoot root;
        fs::create_directories(root.path() / "proc/1");
        // Process 1 is an ordinary program in each case, so a true result has to come from process
        // 4242.
        std::ofstream(root.path() / "proc/1/cmdline", std::ios::binary)
            << std::string("/sbin/init\0", 11);
        fs::create_directories(root.path() / "proc/4242");
        std::ofstream(root.path() / "proc/4242/cmdline", std::ios::binary) << cmdline;
        EXPECT_EQ(vexa::setup::isFirstRunSetupRunning(), expected) << cmdline;
    }
}

}  // namespace
