// The SQLite database behind the registry: opening it for reading or writing,
// laying out its tables on first write, transactions and prepared statements.
// Internal to the registry module; every SQL text is fixed and every name or
// value reaches SQLite only as a bound parameter.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/win32_errors.h"

namespace vexa::registry {

using win32::DWORD;

// The Win32 code of the same meaning as an SQLite result on `db` (documented in
// registry.h): damage → ERROR_BADDB, rights → ERROR_ACCESS_DENIED, ...
DWORD win32FromSqlite(sqlite3* db, int result);

class Statement {
  public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const void* data, size_t size);

    // Runs one step: SQLITE_ROW, SQLITE_DONE, or an error (also when the
    // statement could not be prepared or a parameter not bound).
    int step();
    void reset();

    std::int64_t integerColumn(int column) const;
    std::string textColumn(int column) const;
    std::vector<std::uint8_t> blobColumn(int column) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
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
    ~RegistryDatabase();
    RegistryDatabase(const RegistryDatabase&) = delete;
    RegistryDatabase& operator=(const RegistryDatabase&) = delete;

    // Opens the database at `path` and begins a transaction (an immediate one
    // for writing, so concurrent writers queue on the busy timeout).
    DWORD open(const std::string& path, Access access);

    // Commits the transaction begun by open().
    DWORD commit();

    // True when a file opened for reading holds no registry yet (an empty
    // SQLite file): every key other than the root, and every value, is absent.
    // Opening such a file for writing lays out the tables.
    bool empty() const { return empty_; }

    sqlite3* handle() const { return db_; }
    DWORD error(int result) const { return win32FromSqlite(db_, result); }

  private:
    DWORD connect(const std::string& path, Access access);
    DWORD checkLayout(bool& empty);
    DWORD createLayout();
    DWORD execute(const char* sql);

    sqlite3* db_ = nullptr;
    bool inTransaction_ = false;
    bool empty_ = false;
};

}  // namespace vexa::registry
