#include "log_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::registry {

namespace {

// The index begins with two copies of its 48-byte header and the checkpoint
// information (40 bytes); a writer writes the second copy, then the first.
constexpr std::size_t kHeaderWords = 12;
// iVersion, the first word: the only version of the index format.
constexpr std::uint32_t kIndexVersion = 3007000;
// isInit, the byte at offset 12: the header was written by a writer.
constexpr std::size_t kIsInitByte = 12;

}  // namespace

LogIndexWatch::~LogIndexWatch() {
    if (index_ >= 0) {
        ::close(index_);
    }
}

bool LogIndexWatch::openIndexOf(const std::string& indexPath, dev_t databaseDevice,
                                ino_t databaseInode) {
    if (index_ >= 0 && databaseDevice == databaseDevice_ && databaseInode == databaseInode_) {
        return true;
    }
    struct stat atPath {};
    if (::stat(indexPath.c_str(), &atPath) != 0) {
        return false;
    }
    if (index_ < 0 || atPath.st_dev != indexDevice_ || atPath.st_ino != indexInode_) {
        const int opened = ::open(indexPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (opened < 0) {
            return false;
        }
        // The file opened: the one at the path, unless it was replaced since.
        struct stat info {};
        if (::fstat(opened, &info) != 0) {
            info = atPath;
        }
        // The index no longer at the path: no connection of this process
        // uses it any more.
        if (index_ >= 0) {
            ::close(index_);
        }
        index_ = opened;
        indexDevice_ = info.st_dev;
        indexInode_ = info.st_ino;
    }
    databaseDevice_ = databaseDevice;
    databaseInode_ = databaseInode;
    return true;
}

std::optional<LogIndexLook> LogIndexWatch::look(const std::string& databasePath) {
    struct stat database {};
    if (::stat(databasePath.c_str(), &database) != 0 ||
        !openIndexOf(databasePath + "-shm", database.st_dev, database.st_ino)) {
        return std::nullopt;
    }
    // Both copies in one read: they differ while a writer is between them.
    std::uint32_t copies[2 * kHeaderWords];
    if (::pread(index_, copies, sizeof copies, 0) != static_cast<ssize_t>(sizeof copies)) {
        return std::nullopt;
    }
    LogIndexLook look{database.st_dev, database.st_ino, {}};
    for (std::size_t i = 0; i < kHeaderWords; ++i) {
        look.header[i] = copies[i];
        if (copies[kHeaderWords + i] != copies[i]) {
            return std::nullopt;
        }
    }
    const std::uint32_t flags = look.header[kIsInitByte / 4];
    const bool initialised = reinterpret_cast<const std::uint8_t*>(&flags)[kIsInitByte % 4] != 0;
    if (look.header[0] != kIndexVersion || !initialised) {
        return std::nullopt;
    }
    return look;
}

}  // namespace vexa::registry
