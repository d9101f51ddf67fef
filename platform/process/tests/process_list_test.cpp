/*
 * Fills a temporary system root with proc folders and checks which program names
 * runningProgramNames() reports, and that a root without a proc tree yields an empty list instead
 * of a failure.
 */
#include "process/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(ProcessListTest, ProgramNamesAreTheBaseNamesOfArgvZero) {
    vexa::testsupport::TemporarySystemRoot root;
    auto process = [&](const std::string& folder, const std::string& cmdline) {
        fs::create_directories(root.path() / "proc" / folder);
        std::ofstream(root.path() / "proc" / folder / "cmdline", std::ios::binary) << cmdline;
    };
    // The explicit lengths keep the NUL separators at which a plain literal would be cut:
    // "/sbin/init" (10 bytes), a NUL, "splash" and a NUL make 18.
    process("1", std::string("/sbin/init\0splash\0", 18));
    process("20", std::string("/usr/libexec/gnome-initial-setup\0--existing-user\0", 49));
    process("21", std::string("oem-config", 10));
    process("22", "");                                    // kernel thread
    process("self", std::string("/usr/bin/x\0", 11));     // not a process folder
    process("23", std::string(10000, 'a'));               // overlong: cut, never overrun
    fs::create_directories(root.path() / "proc" / "24");  // ended meanwhile
    auto names = vexa::process::runningProgramNames();
    // The test relies on no particular order of the result, so it sorts first; the run of 4096 a's
    // then leads.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{std::string(4096, 'a'), "gnome-initial-setup",
                                               "init", "oem-config"}));
}

TEST(ProcessListTest, NoProcTreeGivesNoPrograms) {
    vexa::testsupport::TemporarySystemRoot root;
    EXPECT_TRUE(vexa::process::runningProgramNames().empty());
}

}  // namespace
