// Whole-file replacement: the content and mode arrive whole, nothing is left
// beside the file, a killed writer's leftover is removed by the next writer,
// and concurrent writers each succeed whole.
#include "files/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_contents.h"
#include "sync_calls.h"
#include "temporary_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes filled(std::size_t size, std::uint8_t value) {
    return Bytes(size, value);
}

TEST(ReplaceFileAtomically, WritesContentAndModeAndLeavesNothingBeside) {
    testsupport::TemporaryFolder folder("vexa-atomic");
    const std::string path = (folder.path() / "profile.icc").string();
    struct Case {
        Bytes bytes;
        mode_t mode;
    };
    const Case cases[] = {{filled(5000, 1), 0644}, {{}, 0600}, {filled(3, 7), 0640}};
    for (const Durability durability : {Durability::synced, Durability::unsynced}) {
        for (const Case& c : cases) {
            ASSERT_TRUE(replaceFileAtomically(path, c.bytes, c.mode, durability));
            EXPECT_EQ(testsupport::readFileBytes(path), c.bytes);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"profile.icc"});
        }
    }
}

// A synced replacement flushes the file and the folder; an unsynced one
// flushes nothing and is as whole for a reader.
TEST(ReplaceFileAtomically, FlushesToDiskOnlyWhenSynced) {
    testsupport::TemporaryFolder folder("vexa-atomic");
    const std::string path = (folder.path() / "profile.icc").string();
    const Bytes bytes = filled(4000, 9);
    for (const auto& [durability, flushes] :
         {std::pair{Durability::synced, 2}, std::pair{Durability::unsynced, 0}}) {
        const int counted = testsupport::countSyncCalls(
            [&] { return replaceFileAtomically(path, bytes, 0644, durability); });
        EXPECT_EQ(counted, flushes);
        EXPECT_EQ(testsupport::readFileBytes(path), bytes);
        EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"profile.icc"});
        fs::remove(path);
    }
}

// What a writer killed between naming its file and the rename leaves is
// removed by the next writer into the folder, whatever file that one writes;
// other files, dot files included, stay.
TEST(ReplaceFileAtomically, NextWriterRemovesWhatAKilledWriterLeft) {
    testsupport::TemporaryFolder folder("vexa-atomic");
    const fs::path left = folder.path() / partialFileName("a.icc");
    std::ofstream(left) << "half";
    std::ofstream(folder.path() / ".keep") << "mine";
    std::ofstream(folder.path() / "b.icc.partial") << "not ours";
    ASSERT_TRUE(replaceFileAtomically((folder.path() / "c.icc").string(), filled(10, 2), 0644));
    EXPECT_EQ(folderNames(folder.path()),
              (std::vector<std::string>{".keep", "b.icc.partial", "c.icc"}));
}

TEST(ReplaceFileAtomically, FailureLeavesTheOldFileAndNothingElse) {
    testsupport::TemporaryFolder folder("vexa-atomic");
    EXPECT_FALSE(
        replaceFileAtomically((folder.path() / "missing/x.icc").string(), filled(1, 1), 0644));
    EXPECT_FALSE(replaceFileAtomically((folder.path() / "").string() + "/", filled(1, 1), 0644));
    // A folder in the way of the rename: the write fails and nothing is left.
    fs::create_directory(folder.path() / "taken");
    std::ofstream(folder.path() / "taken" / "inside") << "x";
    EXPECT_FALSE(replaceFileAtomically((folder.path() / "taken").string(), filled(1, 1), 0644));
    EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"taken"});
}

// Processes replacing one file at once: every write succeeds, and the file
// is always one writer's content whole.
TEST(ReplaceFileAtomically, ConcurrentWritersEachSucceedWhole) {
    testsupport::TemporaryFolder folder("vexa-atomic");
    const std::string path = (folder.path() / "shared.bin").string();
    constexpr int kWriters = 6;
    constexpr int kRounds = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = ::fork();
        if (child == 0) {
            int failures = 0;
            for (int r = 0; r < kRounds; ++r) {
                const Bytes bytes = filled(20000 + 1000 * w, static_cast<std::uint8_t>(w + 1));
                failures += replaceFileAtomically(path, bytes, 0644) ? 0 : 1;
                const Bytes seen = testsupport::readFileBytes(path);
                const bool whole = !seen.empty() && seen.size() == 20000 + 1000 * (seen[0] - 1u) &&
                                   seen == filled(seen.size(), seen[0]);
                failures += whole ? 0 : 1;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"shared.bin"});
}

}  // namespace
}  // namespace vexa
