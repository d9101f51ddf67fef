/*
 * Runs the file operations against a real temporary folder, made fresh for each test and removed
 * with its content afterwards. The tests prepare files with the standard library and check results
 * without going through the class under test, so an error in Read cannot hide one in Write. They
 * cover folder creation, replacement, links and paths that are not regular files.
 */
#include "profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_contents.h"

namespace vexfw {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vexa::testsupport::readFileBytes;

class ProfileFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        char pattern[] = "/tmp/vexfw-file-XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    static void put(const std::string& file, const std::string& text) {
        // The temporary stream is destroyed at the end of the statement, so the text is in the
        // file before the caller goes on.
        std::ofstream(file, std::ios::binary) << text;
    }

    // Every entry of the folder, to show that no temporary file is left.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        // The iteration order is unspecified; a test that expects several names would have to sort
        // them.
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path folder_;
    ProfileFile files_;
};

TEST_F(ProfileFileTest, CreateWithFoldersMakesEveryLevelAndKeepsAnExistingFile) {
    const std::string folder = path("win") + "/oem/RGBProfile/";
    files_.CreateWithFolders(folder, "calibration.bin");
    ASSERT_TRUE(fs::is_regular_file(folder + "calibration.bin"));
    EXPECT_EQ(fs::file_size(folder + "calibration.bin"), 0u);

    put(folder + "calibration.bin", "kept");
    files_.CreateWithFolders(folder, "calibration.bin");
    EXPECT_EQ(readFileBytes(folder + "calibration.bin"), (Bytes{'k', 'e', 'p', 't'}));
}

TEST_F(ProfileFileTest, WriteReplacesAFileWhole) {
    const std::string file = path("record.bin");
    // Longer than the new content, so a write that did not shorten the file would leave a visible
    // tail.
    put(file, "an older and longer content");
    ASSERT_TRUE(files_.Write(file, Bytes{1, 2, 3}));
    EXPECT_EQ(readFileBytes(file), (Bytes{1, 2, 3}));
    EXPECT_EQ(entries(), std::vector<std::string>{"record.bin"});

    ASSERT_TRUE(files_.Write(file, Bytes{}));
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(ProfileFileTest, WriteIntoAMissingFolderFailsAndLeavesNothing) {
    // Write does not create folders; only CreateWithFolders does.
    EXPECT_FALSE(files_.Write(path("missing/record.bin"), Bytes{1, 2, 3}));
    EXPECT_TRUE(entries().empty());
}

TEST_F(ProfileFileTest, WriteGoesThroughASymbolicLinkAndKeepsIt) {
    const std::string target = path("target.bin");
    put(target, "old");
    fs::create_symlink(target, path("link.bin"));
    ASSERT_TRUE(files_.Write(path("link.bin"), Bytes{9, 8}));
    // A rename onto the link would have put a regular file in its place and left the target old.
    EXPECT_TRUE(fs::is_symlink(path("link.bin")));
    EXPECT_EQ(readFileBytes(target), (Bytes{9, 8}));
}

TEST_F(ProfileFileTest, ReadAndSizeOnlyOpenRegularFiles) {
    const std::string file = path("record.bin");
    put(file, "abcdef");
    // Smaller than the six-byte file: Read stops at the buffer's end while Size still reports the
    // whole file.
    Bytes buffer(4, 0);
    EXPECT_EQ(files_.Read(file, buffer), 4u);
    EXPECT_EQ(buffer, (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(files_.Size(file), 6u);

    // This FIFO has no writer, so a plain blocking open for reading would hang the test here.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // A folder can be opened for reading, so it is the file type test that has to turn it away.
    for (const std::string& notAFile : {path("missing.bin"), folder_.string(), path("fifo")}) {
        SCOPED_TRACE(notAFile);
        EXPECT_FALSE(files_.Read(notAFile, buffer).has_value());
        EXPECT_EQ(files_.Size(notAFile), 0u);
    }
}

}  // namespace
}  // namespace vexfw
