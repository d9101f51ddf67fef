// A look at the header of SQLite's write-ahead log index (the database's
// "-shm" file, laid out as SQLite documents it in "WAL-index format"), which
// every commit rewrites: two equal looks mean nothing was committed between
// them, and a look costs one stat call instead of a read transaction and its
// file locks.
//
// Only for a process whose own SQLite connection to the database is open:
// that connection uses the same index and holds the lock that keeps any
// other from cutting the file back, so the mapped page stays readable. An
// index swapped for another file under the same database would go unseen,
// as it would by SQLite's own connections.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vexa::registry {

// What a look saw: which database file, and its log index's header.
struct LogIndexLook {
    dev_t databaseDevice = 0;
    ino_t databaseInode = 0;
    std::array<std::uint32_t, 12> header{};

    bool operator==(const LogIndexLook&) const = default;
};

// Keeps the first page of one database's log index mapped, read-only, and
// maps the index again when the database file at the path is another one.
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
    bool mapIndexOf(const std::string& indexPath, dev_t databaseDevice, ino_t databaseInode);
    void unmap();

    const volatile std::uint32_t* mapped_ = nullptr;
    dev_t databaseDevice_ = 0;  // the database whose index is mapped
    ino_t databaseInode_ = 0;
};

}  // namespace vexa::registry
