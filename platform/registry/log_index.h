// A look at the header of SQLite's write-ahead log index (the database's
// "-shm" file, laid out as SQLite documents it in "WAL-index format"), which
// every commit rewrites: two equal looks with nothing committed between them
// cost two stat calls instead of a read transaction and its file locks.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vexa::registry {

// What a look saw: which database file and log index, and the index's header.
struct LogIndexLook {
    dev_t databaseDevice = 0;
    ino_t databaseInode = 0;
    dev_t indexDevice = 0;
    ino_t indexInode = 0;
    std::array<std::uint32_t, 12> header{};

    bool operator==(const LogIndexLook&) const = default;
};

// Keeps the first page of one log index mapped, read-only, and maps another
// when the file at the path is another one.
class LogIndexWatch {
  public:
    LogIndexWatch() = default;
    ~LogIndexWatch();
    LogIndexWatch(const LogIndexWatch&) = delete;
    LogIndexWatch& operator=(const LogIndexWatch&) = delete;

    // The look at the log index of the database at `databasePath` now;
    // nothing when there is no index, it is not set up, or a writer is
    // rewriting its header at this moment.
    std::optional<LogIndexLook> look(const std::string& databasePath);

  private:
    bool mapIndexOf(const std::string& indexPath, dev_t device, ino_t inode);
    void unmap();

    const volatile std::uint32_t* mapped_ = nullptr;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace vexa::registry
