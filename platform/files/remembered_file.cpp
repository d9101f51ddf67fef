#include "remembered_file.h"

#include <sys/stat.h>

#include <utility>

namespace vexa {

namespace {

bool operator==(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool isBefore(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

}  // namespace

RememberedFile::RememberedFile(Reader reader) : reader_(std::move(reader)) {}

bool RememberedFile::same(const Stamp& a, const Stamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified == b.modified && a.changed == b.changed;
}

WholeFile RememberedFile::read(const std::string& path, std::size_t maxBytes) {
    // The clock file times are taken from, read before the look: a change
    // after it is stamped with this time or a later one.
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
        if (kept_ && path_ == path && maxBytes_ == maxBytes && same(stamp_, stamp)) {
            return WholeFile{FileReadResult::Read, bytes_};
        }
    }
    // A change between the look and the read moves the times past `lookedAt`,
    // so the next look sees it and reads again.
    WholeFile file = reader_(path, maxBytes);
    const std::lock_guard<std::mutex> guard(mutex_);
    kept_ = file.ok() && isBefore(info.st_ctim, lookedAt);
    if (kept_) {
        path_ = path;
        maxBytes_ = maxBytes;
        stamp_ = stamp;
        bytes_ = file.bytes;
    }
    return file;
}

}  // namespace vexa
