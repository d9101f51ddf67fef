// A small regular file that a process reads again and again (the panel's
// calibration record, on every colour change), kept in memory between reads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "files/file_io.h"
#include "files/wall_clock_sets.h"

namespace vexa {

// Whether a file whose last change time is `changed`, looked at when the
// clock file times come from (CLOCK_REALTIME_COARSE) read `lookedAt`, would
// show any later change in that time: file times advance in steps (a clock
// tick; 10 ms on exFAT; a whole second or two where the time has no
// fraction), and a change more than a step before the look cannot share its
// time with a change after it.
bool isSettledChange(const std::timespec& changed, const std::timespec& lookedAt);

// Every read looks at the file (one stat). The kept bytes answer it only when
// the path names the same file with the same size and times as when they were
// read, and the file's last change was settled then (isSettledChange): a
// file changed within the step of its times around its read could change
// again without its times moving, and the wall clock has not been set since
// (a set can make file times repeat). A file on a network or user-space file
// system, whose stat can answer from cached attributes, is never kept.
// Anything else reads the file again.
// Safe to use from several threads.
class RememberedFile {
  public:
    using Reader = std::function<WholeFile(const std::string& path, std::size_t maxBytes)>;
    // How many sets of the wall clock have been seen (wallClockSetCount).
    using ClockSets = std::function<std::uint64_t()>;

    explicit RememberedFile(Reader reader = readRegularFile,
                            ClockSets clockSets = wallClockSetCount);

    // The file at `path` as readRegularFile(path, maxBytes) reads it now.
    WholeFile read(const std::string& path, std::size_t maxBytes);

  private:
    // What a look at the file saw.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::timespec modified{};
        std::timespec changed{};
    };

    static bool same(const Stamp& a, const Stamp& b);

    const Reader reader_;
    const ClockSets clockSets_;
    std::mutex mutex_;
    bool kept_ = false;
    std::uint64_t clockSetsWhenKept_ = 0;
    std::string path_;
    std::size_t maxBytes_ = 0;
    Stamp stamp_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vexa
