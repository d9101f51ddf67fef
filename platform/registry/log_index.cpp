#include "log_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace vexa::registry {

namespace {

// The index begins with two copies of its 48-byte header and the checkpoint
// information (40 bytes); a writer writes the second copy, then the first.
constexpr std::size_t kHeaderWords = 12;
constexpr off_t kIndexHeaderBytes = 136;
constexpr std::size_t kMappedBytes = 4096;
// iVersion, the first word: the only version of the index format.
constexpr std::uint32_t kIndexVersion = 3007000;
// isInit, the byte at offset 12: the header was written by a writer.
constexpr std::size_t kIsInitByte = 12;

}  // namespace

LogIndexWatch::~LogIndexWatch() {
    unmap();
}

void LogIndexWatch::unmap() {
    if (mapped_ != nullptr) {
        ::munmap(const_cast<std::uint32_t*>(mapped_), kMappedBytes);
        mapped_ = nullptr;
    }
}

bool LogIndexWatch::mapIndexOf(const std::string& indexPath, dev_t databaseDevice,
                               ino_t databaseInode) {
    if (mapped_ != nullptr && databaseDevice == databaseDevice_ &&
        databaseInode == databaseInode_) {
        return true;
    }
    unmap();
    const int fd = ::open(indexPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    void* page = MAP_FAILED;
    if (::fstat(fd, &info) == 0 && info.st_size >= kIndexHeaderBytes) {
        page = ::mmap(nullptr, kMappedBytes, PROT_READ, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    if (page == MAP_FAILED) {
        return false;
    }
    mapped_ = static_cast<const volatile std::uint32_t*>(page);
    databaseDevice_ = databaseDevice;
    databaseInode_ = databaseInode;
    return true;
}

std::optional<LogIndexLook> LogIndexWatch::look(const std::string& databasePath) {
    struct stat database {};
    if (::stat(databasePath.c_str(), &database) != 0 ||
        !mapIndexOf(databasePath + "-shm", database.st_dev, database.st_ino)) {
        return std::nullopt;
    }
    // Read as SQLite's readers do: the first copy, then the second; the two
    // differ while a writer is between them.
    LogIndexLook look{database.st_dev, database.st_ino, {}};
    for (std::size_t i = 0; i < kHeaderWords; ++i) {
        look.header[i] = mapped_[i];
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    for (std::size_t i = 0; i < kHeaderWords; ++i) {
        if (mapped_[kHeaderWords + i] != look.header[i]) {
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
