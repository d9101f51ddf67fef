// The SQLite database behind the registry: the process's one connection to it,
// transactions and prepared statements. Internal to the registry module; every
// SQL text is fixed and every name or value reaches SQLite only as a bound
// parameter.
//
// A process keeps one connection, opened on first use and shared by its
// threads under one lock; it is opened again when the database file at the
// path is another one (a new system root, a replaced file), in a child
// after fork(), and for the first write of a process that had only read:
// reads open the store read-only. Each registry function is one step: a
// transaction of its own, or a savepoint inside a Transaction (registry.h)
// begun by the same thread; a read inside a Transaction runs in it directly.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_lock.h"
#include "win32/win32_errors.h"

namespace vexa::registry {

using win32::DWORD;

// The Win32 code of the same meaning as an SQLite result on `db` (documented in
// registry.h): damage → ERROR_BADDB, rights → ERROR_ACCESS_DENIED, ...
DWORD win32FromSqlite(sqlite3* db, int result);

class RegistryDatabase;
struct CachedStatement;

// The lock of the process's connection: recursive, so that the steps of a
// Transaction join it on the thread that holds it.
class ConnectionLock {
  public:
    void lock();
    void unlock();
};

// A prepared statement, taken from the connection's cache and reset (bindings
// cleared) when it goes out of scope.
class Statement {
  public:
    Statement(RegistryDatabase& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const void* data, size_t size);

    // Runs one step: SQLITE_ROW, SQLITE_DONE, or an error (also when the
    // statement could not be prepared or a parameter not bound).
    int step();

    bool isNull(int column) const;
    std::int64_t integerColumn(int column) const;
    std::string textColumn(int column) const;
    std::vector<std::uint8_t> blobColumn(int column) const;

  private:
    sqlite3_stmt* statement_ = nullptr;
    CachedStatement* cached_ = nullptr;  // null: prepared for this use alone
    int error_ = SQLITE_OK;
};

class RegistryDatabase {
  public:
    enum class Access {
        Read,    // a missing database is ERROR_FILE_NOT_FOUND, nothing is created
        Update,  // write an existing database; a missing one as for Read
        Write,   // write, creating the folder, the file and the tables
    };

    RegistryDatabase() = default;
    // Rolls back a step that was not committed and releases the connection.
    ~RegistryDatabase();
    RegistryDatabase(const RegistryDatabase&) = delete;
    RegistryDatabase& operator=(const RegistryDatabase&) = delete;

    // Takes the process's connection to the database at `path` and begins the
    // step (an immediate transaction for writing, so concurrent writers queue
    // on the busy timeout).
    DWORD open(const std::string& path, Access access);

    // Commits the step begun by open().
    DWORD commit();

    // True when a file opened for reading holds no registry yet (an empty
    // SQLite file): every key other than the root, and every value, is absent.
    // Opening such a file for writing lays out the tables.
    bool empty() const { return empty_; }

    // The keys that the steps of this thread's open Transaction found or
    // created, by folded path (the folded names joined by backslashes): while
    // it holds the store's write lock no other connection changes a key, so
    // each is looked up once. Only inside a Transaction; forgotten when it
    // ends, when a step is undone, and by forgetKeys() (a key deleted).
    std::optional<std::int64_t> knownKey(std::string_view foldedPath) const;
    void rememberKey(std::string foldedPath, std::int64_t id);
    void forgetKeys();

    // The store's change counter (see storeChangeCounter) as this step sees it.
    std::uint64_t changeCounter();

    // The change counter of the store at `path` (registry::changeCounter):
    // without a step when the store's log index shows no commit since the
    // counter was last taken through one.
    static std::uint64_t storeChangeCounter(const std::string& path);

    // False when this read went to a snapshot of its own (a reader without
    // write access, after the write-ahead log was removed or a writer was
    // killed) and a writer may have changed the store meanwhile: the caller
    // reads again.
    bool readWasConsistent() const;

    sqlite3* handle() const { return db_; }
    DWORD error(int result) const { return win32FromSqlite(db_, result); }

  private:
    friend class Statement;
    DWORD begin(Access access);
    DWORD beginOutermost(Access access);
    DWORD openSnapshot(const std::string& path);
    DWORD openFileAlone(const std::string& path);
    DWORD openRecoveredCopy(const std::string& path);
    void closeSnapshot();
    DWORD execute(const char* sql);
    bool insideTransaction() const;

    std::unique_lock<ConnectionLock> lock_;
    sqlite3* db_ = nullptr;
    std::uint64_t connection_ = 0;  // which opening of the connection
    bool stepOpen_ = false;
    bool savepoint_ = false;
    bool empty_ = false;
    // A private connection to the file alone or to a recovered copy of the
    // store (in copyFolder_), see readWasConsistent().
    sqlite3* snapshot_ = nullptr;
    std::string snapshotPath_;
    std::string snapshotIdentity_;
    std::string copyFolder_;
    std::optional<vexa::FileLock> copyInUse_;  // held while the copy is read
};

}  // namespace vexa::registry
