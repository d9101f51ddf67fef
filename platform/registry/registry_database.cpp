#include "registry_database.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vexa::registry {
namespace {

using namespace win32;

// Marks the file as ours ("VXRG"); a file with another mark, or a newer
// layout, is refused as ERROR_BADDB rather than read as an empty registry.
constexpr std::int64_t kApplicationId = 0x56585247;
constexpr std::int64_t kLayoutVersion = 1;
constexpr int kBusyTimeoutMs = 10000;

constexpr const char* kLayout[] = {
    "CREATE TABLE registry_keys("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER,"  // NULL only for the root, HKEY_LOCAL_MACHINE
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL)",
    "CREATE UNIQUE INDEX registry_key_names ON registry_keys(parent, folded)",
    "CREATE TABLE registry_values("
    " id INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, folded))",
    "INSERT INTO registry_keys(id, parent, name, folded) VALUES(1, NULL, '', '')",
    "PRAGMA application_id = 1448628807",  // kApplicationId
    "PRAGMA user_version = 1",             // kLayoutVersion
};
static_assert(kApplicationId == 1448628807);

DWORD win32FromOpenFailure(sqlite3* db) {
    const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
    if (err == EISDIR) {
        return ERROR_ACCESS_DENIED;
    }
    return err != 0 ? errnoToWin32(err) : ERROR_CANTOPEN;
}

}  // namespace

DWORD win32FromSqlite(sqlite3* db, int result) {
    switch (result & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_CANTOPEN:
            return win32FromOpenFailure(db);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
            return ERROR_INVALID_PARAMETER;
        case SQLITE_IOERR: {
            const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
            return err != 0 ? errnoToWin32(err) : ERROR_READ_FAULT;
        }
        default:
            // SQLITE_CORRUPT, SQLITE_NOTADB, and any failure of our fixed SQL,
            // which only a foreign or damaged layout can cause.
            return ERROR_BADDB;
    }
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    error_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (error_ == SQLITE_OK) {
        error_ = sqlite3_bind_int64(statement_, index, value);
    }
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    if (error_ == SQLITE_OK) {
        error_ = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
    }
    return *this;
}

Statement& Statement::bind(int index, const void* data, size_t size) {
    if (error_ == SQLITE_OK) {
        // A zero-length blob must still be a blob, never NULL.
        error_ = size == 0 ? sqlite3_bind_zeroblob(statement_, index, 0)
                           : sqlite3_bind_blob64(statement_, index, data, size, SQLITE_TRANSIENT);
    }
    return *this;
}

int Statement::step() {
    if (error_ != SQLITE_OK) {
        return error_;
    }
    return sqlite3_step(statement_);
}

void Statement::reset() {
    sqlite3_reset(statement_);
}

std::int64_t Statement::integerColumn(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::string Statement::textColumn(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text != nullptr ? std::string(text, sqlite3_column_bytes(statement_, column))
                           : std::string();
}

std::vector<std::uint8_t> Statement::blobColumn(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data != nullptr ? std::vector<std::uint8_t>(data, data + size)
                           : std::vector<std::uint8_t>();
}

RegistryDatabase::~RegistryDatabase() {
    if (inTransaction_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db_);
}

DWORD RegistryDatabase::open(const std::string& path, Access access) {
    if (DWORD error = connect(path, access); error != ERROR_SUCCESS) {
        return error;
    }
    // Look before changing anything: a file that is not a registry is left
    // exactly as it is.
    bool empty = false;
    if (DWORD error = checkLayout(empty); error != ERROR_SUCCESS) {
        return error;
    }
    if (access != Access::Read) {
        if (DWORD error = execute("PRAGMA journal_mode = WAL"); error != ERROR_SUCCESS) {
            return error;
        }
    }
    if (DWORD error = execute(access == Access::Read ? "BEGIN" : "BEGIN IMMEDIATE");
        error != ERROR_SUCCESS) {
        return error;
    }
    inTransaction_ = true;
    if (!empty) {
        return ERROR_SUCCESS;
    }
    if (access == Access::Read) {
        empty_ = true;
        return ERROR_SUCCESS;
    }
    // Another writer may have laid out the tables since the first look.
    if (DWORD error = checkLayout(empty); error != ERROR_SUCCESS || !empty) {
        return error;
    }
    return createLayout();
}

DWORD RegistryDatabase::commit() {
    const DWORD error = execute("COMMIT");
    if (error == ERROR_SUCCESS) {
        inTransaction_ = false;
    }
    return error;
}

DWORD RegistryDatabase::connect(const std::string& path, Access access) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (access != Access::Write) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            return lastErrorFromErrno();
        }
    } else {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (ec) {
            return errnoToWin32(ec.value());
        }
        flags |= SQLITE_OPEN_CREATE;
    }
    // Without write permission SQLite falls back to a read-only connection,
    // which is enough for readers.
    const int result = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (result != SQLITE_OK) {
        return error(result);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // Keep the -wal and -shm files when the last connection closes: a reader
    // without write permission on the folder cannot create them, but can use
    // them read-only.
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (access == Access::Read) {
        return ERROR_SUCCESS;
    }
    return sqlite3_db_readonly(db_, "main") == 1 ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

DWORD RegistryDatabase::checkLayout(bool& empty) {
    empty = false;
    Statement applicationId(db_, "PRAGMA application_id");
    int result = applicationId.step();
    if (result != SQLITE_ROW) {
        return error(result);
    }
    const std::int64_t id = applicationId.integerColumn(0);
    if (id == kApplicationId) {
        Statement version(db_, "PRAGMA user_version");
        result = version.step();
        if (result != SQLITE_ROW) {
            return error(result);
        }
        return version.integerColumn(0) == kLayoutVersion ? ERROR_SUCCESS : ERROR_BADDB;
    }
    if (id != 0) {
        return ERROR_BADDB;
    }
    Statement tables(db_, "SELECT count(*) FROM sqlite_schema");
    result = tables.step();
    if (result != SQLITE_ROW) {
        return error(result);
    }
    if (tables.integerColumn(0) != 0) {
        return ERROR_BADDB;
    }
    empty = true;
    return ERROR_SUCCESS;
}

DWORD RegistryDatabase::createLayout() {
    for (const char* sql : kLayout) {
        if (DWORD error = execute(sql); error != ERROR_SUCCESS) {
            return error;
        }
    }
    return ERROR_SUCCESS;
}

DWORD RegistryDatabase::execute(const char* sql) {
    return error(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

}  // namespace vexa::registry
