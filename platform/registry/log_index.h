// A look at the header of SQLite's write-ahead log index (the database's
// "-shm" file, laid out as SQLite documents it in "WAL-index format"), which
// every commit rewrites: two equal looks mean nothing was committed between
// them, and a look costs a stat and a read instead of a read transaction and
// its file locks.
//
// Only for a process whose own SQLite connection to the database is open:
// that connection uses the same index. The index's descriptor stays open
// until the database at the path is another file and the index at the path
// another one too: closing any descriptor of a file drops every POSIX lock
// the process holds on it, SQLite's among them, and without its lock on the
// index another process may cut the index back under this process's
// connection (which then dies of SIGBUS in SQLite's mapping of it). The
// header is read with pread, so an index cut back reads short here instead.
// An index swapped for another file under the same database would go
// unseen, as it would by SQLite's own connections.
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

// Keeps one database's log index open, read-only, and opens the index at the
// path again when the database file at the path is another one and so is
// the index.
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
    bool openIndexOf(const std::string& indexPath, dev_t databaseDevice, ino_t databaseInode);

    int index_ = -1;  // the index's descriptor, kept open (see above)
    dev_t indexDevice_ = 0;
    ino_t indexInode_ = 0;
    dev_t databaseDevice_ = 0;  // the database whose index is open
    ino_t databaseInode_ = 0;
};

}  // namespace vexa::registry
