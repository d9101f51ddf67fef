#include "remembered_file.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <utility>

namespace vexa {

namespace {

bool operator==(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool isBefore(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Whether a stat of a file on the file system at `path` shows its latest
// change. A network or user-space file system answers from attributes it
// cached for seconds (an open revalidates them; a stat does not), so a file
// there is always read again.
bool statShowsEveryChange(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(info.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case FUSE_SUPER_MAGIC:
        case V9FS_MAGIC:
        case CEPH_SUPER_MAGIC:
        case AFS_FS_MAGIC:
        case CODA_SUPER_MAGIC:
            return false;
        default:
            return true;
    }
}

}  // namespace

bool isSettledChange(const std::timespec& changed, const std::timespec& lookedAt) {
    // A file system that keeps whole seconds (or two, as FAT does) shows no
    // fraction; the others step by a clock tick or less, exFAT by 10 ms.
    const std::timespec step =
        changed.tv_nsec == 0 ? std::timespec{2, 0} : std::timespec{0, 10'000'000};
    std::timespec settledAt{changed.tv_sec + step.tv_sec, changed.tv_nsec + step.tv_nsec};
    if (settledAt.tv_nsec >= 1'000'000'000) {
        settledAt.tv_sec += 1;
        settledAt.tv_nsec -= 1'000'000'000;
    }
    return isBefore(settledAt, lookedAt);
}

RememberedFile::RememberedFile(Reader reader, ClockSets clockSets)
    : reader_(std::move(reader)), clockSets_(std::move(clockSets)) {}

bool RememberedFile::same(const Stamp& a, const Stamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified == b.modified && a.changed == b.changed;
}

WholeFile RememberedFile::read(const std::string& path, std::size_t maxBytes) {
    // The clock file times are taken from, read before the look: a change
    // after it is stamped with this time or a later one, unless the clock is
    // set meanwhile.
    const std::uint64_t clockSets = clockSets_();
    std::timespec lookedAt{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &lookedAt);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        const std::lock_guard<std::mutex> guard(mutex_);
        kept_ = false;
        return reader_(path, maxBytes);
    }
    const Stamp stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        if (kept_ && path_ == path && maxBytes_ == maxBytes && same(stamp_, stamp) &&
            clockSets_() == clockSetsWhenKept_) {
            return WholeFile{FileReadResult::Read, bytes_};
        }
    }
    // A change between the look and the read gets a time past the one seen,
    // when that one was settled, so the next look sees it and reads again; a
    // set of the clock since the count before the look is seen by the next
    // look's count.
    WholeFile file = reader_(path, maxBytes);
    const std::lock_guard<std::mutex> guard(mutex_);
    kept_ = file.ok() && isSettledChange(info.st_ctim, lookedAt) && statShowsEveryChange(path);
    if (kept_) {
        clockSetsWhenKept_ = clockSets;
        path_ = path;
        maxBytes_ = maxBytes;
        stamp_ = stamp;
        bytes_ = file.bytes;
    }
    return file;
}

}  // namespace vexa
