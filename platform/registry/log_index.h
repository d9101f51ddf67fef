// A look at the header of SQLite's write-ahead log index (the database's
// "-shm" file, laid out as SQLite documents it in "WAL-index format"), which
// every commit rewrites: two equal looks mean nothing was committed between
// them, and a look costs one stat call instead of a read transaction and its
// file locks.
//
// Only through a process's own open SQLite connection to the database: the
// header is read from that connection's own mapping of the index (through
// its file's xShmMap), which the connection's lock keeps any other from
// cutting back. The index is never opened separately: closing any
// descriptor of it would drop every lock this process holds on it. An index
// swapped for another file under the same database would go unseen, as it
// would by SQLite's own connections.
#pragma once

#include <sqlite3.h>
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

// The look at the log index of `db`, the open connection to the database at
// `databasePath`, now; nothing when there is no index, it is not set up, or
// a writer is rewriting its header at this moment. The caller uses `db`
// alone while it looks.
std::optional<LogIndexLook> lookAtLogIndex(sqlite3* db, const std::string& databasePath);

}  // namespace vexa::registry
