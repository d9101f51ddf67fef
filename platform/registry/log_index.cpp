#include "log_index.h"

#include <sys/stat.h>

#include <atomic>

namespace vexa::registry {

namespace {

// The index begins with two copies of its 48-byte header and the checkpoint
// information (40 bytes); a writer writes the second copy, then the first.
constexpr std::size_t kHeaderWords = 12;
// SQLite maps its index in regions of 32 KiB.
constexpr int kIndexRegionBytes = 32768;
// iVersion, the first word: the only version of the index format.
constexpr std::uint32_t kIndexVersion = 3007000;
// isInit, the byte at offset 12: the header was written by a writer.
constexpr std::size_t kIsInitByte = 12;

// The first region of the connection's mapping of its log index; null when
// the connection has none.
const volatile std::uint32_t* mappedIndex(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
        file->pMethods->xShmMap == nullptr) {
        return nullptr;
    }
    // Not extended: an index that is not set up yet is left to SQLite.
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kIndexRegionBytes, 0, &region) != SQLITE_OK) {
        return nullptr;
    }
    return static_cast<const volatile std::uint32_t*>(region);
}

}  // namespace

std::optional<LogIndexLook> lookAtLogIndex(sqlite3* db, const std::string& databasePath) {
    struct stat database {};
    if (::stat(databasePath.c_str(), &database) != 0) {
        return std::nullopt;
    }
    const volatile std::uint32_t* mapped = mappedIndex(db);
    if (mapped == nullptr) {
        return std::nullopt;
    }
    // Read as SQLite's readers do: the first copy, then the second; the two
    // differ while a writer is between them.
    LogIndexLook look{database.st_dev, database.st_ino, {}};
    for (std::size_t i = 0; i < kHeaderWords; ++i) {
        look.header[i] = mapped[i];
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    for (std::size_t i = 0; i < kHeaderWords; ++i) {
        if (mapped[kHeaderWords + i] != look.header[i]) {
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
