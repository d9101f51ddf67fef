// A file kept between reads: every change to it is seen at the next read,
// however soon it comes, and an unchanged file is not read again.
#include "files/remembered_file.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// Until the last change of the file at `path` is settled (see
// isSettledChange): a step of its file system's times.
void letTheChangeSettle(const std::string& path) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const bool wholeSeconds = info.st_ctim.tv_nsec == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(wholeSeconds ? 2100 : 30));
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
    const auto pathOf = [&](const Change& change) {
        return (folder.path() / change.what).string();
    };
    for (const Change& change : changes) {
        overwriteInPlace(pathOf(change), "AAAA");
    }
    letTheChangeSettle(pathOf(changes[3]));
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const std::string path = pathOf(change);
        RememberedFile file;
        ASSERT_EQ(textOf(file.read(path, 100)), "AAAA");
        ASSERT_EQ(textOf(file.read(path, 100)), "AAAA");
        // Straight after the read that kept the file.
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
    letTheChangeSettle(path);
    CountingReader counting;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(textOf(counting.file.read(path, 100)), "AAAA");
    }
    EXPECT_EQ(counting.reads, 1);
    // Another limit is another read's answer.
    EXPECT_EQ(counting.file.read(path, 2).result, FileReadResult::TooLarge);
    EXPECT_EQ(counting.reads, 2);
}

// After a set of the wall clock a change can repeat the kept file's times
// (same size, same second on a file system of whole seconds): the kept copy
// is dropped, and a read that saw the clock set while it looked keeps nothing.
TEST(RememberedFile, ASetOfTheWallClockIsAChangeOfEveryFile) {
    vexa::testsupport::TemporaryFolder folder("vexa-remembered");
    const std::string path = (folder.path() / "record.bin").string();
    overwriteInPlace(path, "AAAA");
    letTheChangeSettle(path);
    std::uint64_t clockSets = 0;
    int reads = 0;
    bool setWhileReading = false;
    RememberedFile file(
        [&](const std::string& p, std::size_t maxBytes) {
            ++reads;
            clockSets += setWhileReading ? 1 : 0;
            return vexa::readRegularFile(p, maxBytes);
        },
        [&] { return clockSets; });
    file.read(path, 100);
    file.read(path, 100);
    ASSERT_EQ(reads, 1);

    ++clockSets;
    EXPECT_EQ(textOf(file.read(path, 100)), "AAAA");
    EXPECT_EQ(reads, 2) << "the copy kept before the set was used";
    file.read(path, 100);
    EXPECT_EQ(reads, 2) << "a copy read after the set is kept";

    ++clockSets;
    setWhileReading = true;
    file.read(path, 100);
    setWhileReading = false;
    file.read(path, 100);
    EXPECT_EQ(reads, 4) << "a copy read while the clock was set was kept";
}

TEST(RememberedFile, TheWallClockSetCountStaysWhileTheClockRuns) {
    const std::uint64_t first = vexa::wallClockSetCount();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        vexa::wallClockSetCount();
    }
    // One set of the clock by someone else meanwhile is the only other
    // answer; a count that cannot tell rises at every call.
    EXPECT_LE(vexa::wallClockSetCount() - first, 1u);
}

TEST(RememberedFile, AFileJustChangedIsReadAgainUntilItsChangeIsSettled) {
    vexa::testsupport::TemporaryFolder folder("vexa-remembered");
    const std::string path = (folder.path() / "record.bin").string();
    CountingReader counting;
    timespec before{}, after{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
    overwriteInPlace(path, "AAAA");
    counting.file.read(path, 100);
    counting.file.read(path, 100);
    ::clock_gettime(CLOCK_REALTIME_COARSE, &after);
    // Checked when both reads came within the shortest step (10 ms).
    const double elapsed =
        static_cast<double>(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
    if (elapsed < 0.01) {
        EXPECT_EQ(counting.reads, 2);
    }
    letTheChangeSettle(path);
    const int readsBefore = counting.reads;
    counting.file.read(path, 100);
    counting.file.read(path, 100);
    EXPECT_EQ(counting.reads, readsBefore + 1);
}

TEST(RememberedFile, ChangesAreSettledOnceTheirTimeCanNoLongerRepeat) {
    struct Case {
        std::timespec changed;
        std::timespec lookedAt;
        bool settled;
    };
    const Case cases[] = {
        {{100, 500}, {100, 10000501}, true},
        {{100, 500}, {100, 10000500}, false},
        {{100, 500}, {100, 501}, false},  // within a step of coarse file times
        {{100, 500}, {99, 0}, false},     // the clock was set back
        {{100, 995000000}, {101, 5000001}, true},
        {{100, 995000000}, {101, 5000000}, false},
        // Whole seconds: a file system that keeps no fraction.
        {{100, 0}, {101, 500000000}, false},
        {{100, 0}, {102, 0}, false},
        {{100, 0}, {102, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.changed.tv_sec) + "." + std::to_string(c.changed.tv_nsec) +
                     " looked at " + std::to_string(c.lookedAt.tv_sec) + "." +
                     std::to_string(c.lookedAt.tv_nsec));
        EXPECT_EQ(vexa::isSettledChange(c.changed, c.lookedAt), c.settled);
    }
}

}  // namespace
