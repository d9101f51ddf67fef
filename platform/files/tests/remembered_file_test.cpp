// A file kept between reads: every change to it is seen at the next read,
// however soon it comes, and an unchanged file is not read again.
#include "files/remembered_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "temporary_folder.h"

namespace {

using vexa::FileReadResult;
using vexa::RememberedFile;
using vexa::WholeFile;

std::string textOf(const WholeFile& file) {
    return std::string(file.bytes.begin(), file.bytes.end());
}

// Writes `text` into the existing file in place, keeping its inode.
void overwriteInPlace(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(text.size())), 0);
    ::close(fd);
}

void replaceByRename(const std::string& path, const std::string& text) {
    overwriteInPlace(path + ".new", text);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

// Long enough for the file times' clock to have moved on.
void letTheClockTick() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

struct CountingReader {
    int reads = 0;
    RememberedFile file{[this](const std::string& path, std::size_t maxBytes) {
        ++reads;
        return vexa::readRegularFile(path, maxBytes);
    }};
};

TEST(RememberedFile, EveryKindOfChangeIsSeenAtTheNextRead) {
    vexa::testsupport::TemporaryFolder folder("vexa-remembered");
    const std::string path = (folder.path() / "record.bin").string();
    struct Change {
        const char* what;
        void (*apply)(const std::string& path);
        const char* expected;
    };
    const Change changes[] = {
        {"same size, in place", [](const std::string& p) { overwriteInPlace(p, "BBBB"); }, "BBBB"},
        {"same size, renamed over", [](const std::string& p) { replaceByRename(p, "CCCC"); },
         "CCCC"},
        {"longer", [](const std::string& p) { overwriteInPlace(p, "AAAAAA"); }, "AAAAAA"},
        {"removed", [](const std::string& p) { ::unlink(p.c_str()); }, nullptr},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        RememberedFile file;
        overwriteInPlace(path, "AAAA");
        letTheClockTick();
        ASSERT_EQ(textOf(file.read(path, 100)), "AAAA");
        ASSERT_EQ(textOf(file.read(path, 100)), "AAAA");
        // Straight after the read, within the same tick of the file clock.
        change.apply(path);
        const WholeFile after = file.read(path, 100);
        if (change.expected == nullptr) {
            EXPECT_EQ(after.result, FileReadResult::CannotOpen);
        } else {
            EXPECT_TRUE(after.ok());
            EXPECT_EQ(textOf(after), change.expected);
        }
    }
}

TEST(RememberedFile, ChangesInQuickSuccessionAreEachSeen) {
    vexa::testsupport::TemporaryFolder folder("vexa-remembered");
    const std::string path = (folder.path() / "record.bin").string();
    RememberedFile file;
    for (int i = 0; i < 200; ++i) {
        const std::string text = "value " + std::to_string(1000 + i);
        overwriteInPlace(path, text);
        ASSERT_EQ(textOf(file.read(path, 100)), text) << "write " << i;
    }
}

TEST(RememberedFile, AnUnchangedFileIsReadOnceItsLastChangeIsPast) {
    vexa::testsupport::TemporaryFolder folder("vexa-remembered");
    const std::string path = (folder.path() / "record.bin").string();
    overwriteInPlace(path, "AAAA");
    letTheClockTick();
    CountingReader counting;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(textOf(counting.file.read(path, 100)), "AAAA");
    }
    EXPECT_EQ(counting.reads, 1);
    // Another limit is another read's answer.
    EXPECT_EQ(counting.file.read(path, 2).result, FileReadResult::TooLarge);
    EXPECT_EQ(counting.reads, 2);
}

TEST(RememberedFile, AFileJustChangedIsReadAgainUntilItsChangeIsPast) {
    vexa::testsupport::TemporaryFolder folder("vexa-remembered");
    const std::string path = (folder.path() / "record.bin").string();
    CountingReader counting;
    overwriteInPlace(path, "AAAA");
    // The file's change time is this tick's: not kept until the clock has
    // moved past it (checked when both reads fell in the same tick).
    timespec before{}, after{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
    counting.file.read(path, 100);
    counting.file.read(path, 100);
    ::clock_gettime(CLOCK_REALTIME_COARSE, &after);
    if (before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec) {
        EXPECT_EQ(counting.reads, 2);
    }
    letTheClockTick();
    counting.file.read(path, 100);
    counting.file.read(path, 100);
    EXPECT_EQ(counting.reads, 3);
}

}  // namespace
