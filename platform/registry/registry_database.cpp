#include "registry_database.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "files/file_io.h"
#include "files/file_lock.h"
#include "log_index.h"

namespace vexa::registry {
namespace {

using namespace win32;

// Marks the file as ours ("VXRG"); a file with another mark, or a newer
// layout, is refused as ERROR_BADDB rather than read as an empty registry.
constexpr std::int64_t kApplicationId = 0x56585247;
constexpr std::int64_t kLayoutVersion = 1;
constexpr int kBusyTimeoutMs = 10000;

// Durability and size of the write-ahead log: every commit syncs the log once
// (a committed write survives a crash), a checkpoint copies it back into the
// database once it holds about 64 pages, and a log that grew past 256 KiB is
// cut back to that size when it starts over.
constexpr const char* kWriteSettings[] = {
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = FULL",
    "PRAGMA wal_autocheckpoint = 64",
    "PRAGMA journal_size_limit = 262144",
};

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

// SQLite gives every connection a first block of 20 page-cache slots and
// writes a header into each, which touches about 87 KiB of heap at the first
// read of a store that has a few pages; without it, each page is allocated
// when it is read. sqlite3_config must come before SQLite initialises and
// while no other thread uses it, so it runs when this module is loaded,
// before any connection opens. Once SQLite runs the call is refused and
// changes nothing.
const bool pageCacheAllocatedPerPage = [] {
    return sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
}();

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

struct CachedStatement {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
};

namespace {

// Statements are looked up by their fixed text on every step: without
// building a string for each look.
struct SqlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const {
        return std::hash<std::string_view>{}(sql);
    }
};

// The process's connection and what is known about it. Created once and never
// destroyed: closing at exit would only cost a checkpoint.
struct Connection {
    pthread_mutex_t mutex;
    sqlite3* db = nullptr;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    bool inherited = false;    // opened by the parent of a fork()
    std::uint64_t serial = 0;  // bumped by every opening
    bool writable = false;     // this process may write the store
    bool readOnly = false;     // opened for reads alone: opened again for the first write
    bool writeSettingsDone = false;
    bool layoutKnown = false;  // the tables exist: no need to look again
    int depth = 0;             // open steps: a transaction and its savepoints
    std::int64_t dataVersion = -1;
    std::uint64_t changes = 0;
    // The log index as it was when `changes` was last taken through a step:
    // while it looks the same, nothing was committed since.
    std::optional<LogIndexLook> lookAtLastCount;
    std::unordered_map<std::string, CachedStatement, SqlHash, std::equal_to<>> statements;
    // Keys found or created by the steps of the open transaction, by folded
    // path (RegistryDatabase::knownKey).
    std::unordered_map<std::string, std::int64_t, SqlHash, std::equal_to<>> keysInTransaction;
};

void initialiseRecursiveMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

Connection& connection();

// fork() waits until no thread is inside a step, so the child inherits an idle
// connection and a lock it can take: its own thread gets a fresh lock, and the
// inherited connection is replaced on first use (SQLite connections must not
// cross a fork).
void lockBeforeFork() {
    pthread_mutex_lock(&connection().mutex);
}
void unlockInParent() {
    pthread_mutex_unlock(&connection().mutex);
}
void renewLockInChild() {
    initialiseRecursiveMutex(connection().mutex);
    connection().inherited = true;
}

Connection& connection() {
    static Connection* shared = [] {
        auto* created = new Connection;
        initialiseRecursiveMutex(created->mutex);
        pthread_atfork(lockBeforeFork, unlockInParent, renewLockInChild);
        return created;
    }();
    return *shared;
}

void closeConnection(Connection& c) {
    for (auto& [sql, cached] : c.statements) {
        sqlite3_finalize(cached.statement);
    }
    c.statements.clear();
    // The log and its index are kept (SQLITE_FCNTL_PERSIST_WAL): closing never
    // removes files by name, which may by now belong to another database.
    sqlite3_close_v2(c.db);
    c.db = nullptr;
    c.path.clear();
    c.writable = false;
    c.readOnly = false;
    c.writeSettingsDone = false;
    c.layoutKnown = false;
    c.depth = 0;
    c.keysInTransaction.clear();
    c.dataVersion = -1;
    c.lookAtLastCount.reset();
    ++c.changes;
}

DWORD execute(sqlite3* db, const char* sql) {
    return win32FromSqlite(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// One integer from a PRAGMA that reads.
DWORD pragmaValue(sqlite3* db, const char* sql, std::int64_t& value) {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        result = sqlite3_step(statement);
    }
    if (result == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return result == SQLITE_ROW ? ERROR_SUCCESS : win32FromSqlite(db, result);
}

// Whether the file is a registry (ERROR_SUCCESS), an empty SQLite file
// (`empty`), or something else (ERROR_BADDB).
DWORD checkLayout(sqlite3* db, bool& empty) {
    empty = false;
    std::int64_t value = 0;
    if (DWORD error = pragmaValue(db, "PRAGMA application_id", value); error != ERROR_SUCCESS) {
        return error;
    }
    if (value == kApplicationId) {
        if (DWORD error = pragmaValue(db, "PRAGMA user_version", value); error != ERROR_SUCCESS) {
            return error;
        }
        return value == kLayoutVersion ? ERROR_SUCCESS : ERROR_BADDB;
    }
    if (value != 0) {
        return ERROR_BADDB;
    }
    if (DWORD error = pragmaValue(db, "SELECT count(*) FROM sqlite_schema", value);
        error != ERROR_SUCCESS) {
        return error;
    }
    if (value != 0) {
        return ERROR_BADDB;
    }
    empty = true;
    return ERROR_SUCCESS;
}

// checkLayout in one read transaction: another process that lays out a new
// database commits its tables and its marks together, so the two looks must
// see the same commit (else the tables without the marks read as a foreign
// file).
DWORD checkLayoutInOneSnapshot(sqlite3* db, bool& empty) {
    if (const int result = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        result != SQLITE_OK) {
        return win32FromSqlite(db, result);
    }
    const DWORD error = checkLayout(db, empty);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
}

// A write-ahead log starts with a 32-byte header; a writer killed after
// syncing the header of a new log, before its first frame, leaves nothing
// more. SQLite's readers without write access then retry for seconds and
// fail ("locking protocol"): such a log holds no commit, and the file alone
// holds every one.
constexpr off_t kLogHeaderSize = 32;

bool logHoldsFrames(const std::string& path) {
    struct stat info {};
    return ::stat((path + "-wal").c_str(), &info) == 0 && info.st_size > kLogHeaderSize;
}

bool logIsHeaderOnly(const std::string& path) {
    struct stat info {};
    return ::stat((path + "-wal").c_str(), &info) == 0 && info.st_size > 0 &&
           info.st_size <= kLogHeaderSize;
}

DWORD openConnection(Connection& c, const std::string& path, RegistryDatabase::Access access,
                     bool create) {
    // A process that only reads opens the store read-only, so it cannot
    // change it. A log left with its header alone is the exception: a writer
    // cuts it back below, which read-only readers cannot do.
    const bool readOnly = access == RegistryDatabase::Access::Read && !logIsHeaderOnly(path);
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
                SQLITE_OPEN_EXRESCODE;
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (ec) {
            return errnoToWin32(ec.value());
        }
        flags |= SQLITE_OPEN_CREATE;
    }
    // Without write permission SQLite falls back to a read-only connection,
    // which is enough for readers.
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (result != SQLITE_OK) {
        const DWORD error = win32FromSqlite(db, result);
        sqlite3_close_v2(db);
        return error;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const DWORD error = lastErrorFromErrno();
        sqlite3_close_v2(db);
        return error;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Keep the -wal and -shm files when the last connection closes: a reader
    // without write permission on the folder cannot create them, but can use
    // them read-only.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    c.db = db;
    c.path = path;
    c.device = info.st_dev;
    c.inode = info.st_ino;
    c.inherited = false;
    c.readOnly = readOnly;
    // Whether this process may write the store, which decides how a reader
    // gets past a log it cannot use (see RegistryDatabase::open); a
    // read-only connection of such a process lets SQLite recover the log
    // itself, as a writer would.
    c.writable = readOnly ? ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0
                          : sqlite3_db_readonly(db, "main") == 0;
    if (!c.readOnly && c.writable && logIsHeaderOnly(path)) {
        // Cut the frameless log back to nothing, so that every reader, ours
        // or another SQLite client, reads the file alone again.
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    ++c.serial;
    ++c.changes;
    return ERROR_SUCCESS;
}

// The connection to the file now at `path`, opened or opened again as needed.
DWORD connectTo(Connection& c, const std::string& path, RegistryDatabase::Access access) {
    if (c.db != nullptr && c.inherited) {
        closeConnection(c);  // inherited across fork()
    }
    if (c.db != nullptr && c.depth > 0) {
        return ERROR_SUCCESS;  // a step of this thread's Transaction
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int err = errno;
        if (c.db != nullptr) {
            closeConnection(c);
        }
        if (err != ENOENT || access != RegistryDatabase::Access::Write) {
            return errnoToWin32(err);
        }
        return openConnection(c, path, access, true);
    }
    if (S_ISDIR(info.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (c.db != nullptr && (c.path != path || c.device != info.st_dev || c.inode != info.st_ino)) {
        closeConnection(c);
    }
    if (c.db != nullptr && c.readOnly && access != RegistryDatabase::Access::Read) {
        closeConnection(c);  // the process's first write
    }
    if (c.db != nullptr) {
        return ERROR_SUCCESS;
    }
    return openConnection(c, path, access, access == RegistryDatabase::Access::Write);
}

std::string statIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return "-";
    }
    return std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ":" +
           std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

// Identity of the database file and its log for a reader that reads them
// without the log index: a writer that changed either makes the read
// doubtful. Empty when the database file is gone.
std::string storeIdentity(const std::string& path) {
    const std::string file = statIdentity(path);
    return file == "-" ? std::string() : file + "/" + statIdentity(path + "-wal");
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A database and its log are copied whole; a store larger than this is not
// one the registry made.
constexpr std::size_t kLargestCopiedFile = 256u << 20;

// A reader's private copy: a folder kCopyPrefix + six characters in the
// temporary folder, holding the copied files and kCopyInUse, which the reader
// keeps locked while it reads.
constexpr char kCopyPrefix[] = "vexa-registry-";
constexpr char kCopyInUse[] = "in-use";
// A copy folder with no lock file yet is being set up, unless it is older.
constexpr auto kCopySetUpTime = std::chrono::minutes(1);

void removeCopy(const std::string& folder) {
    for (const char* name : {"/registry.db", "/registry.db-wal", "/registry.db-shm", "/in-use"}) {
        ::unlink((folder + name).c_str());
    }
    ::rmdir(folder.c_str());
}

// Copies of this account that no reader holds any more: their reader was
// killed.
void removeAbandonedCopies(const std::string& temporary) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(temporary, ec)) {
        const std::string folder = entry.path().string();
        struct stat info {};
        if (!entry.path().filename().string().starts_with(kCopyPrefix) ||
            ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        const std::string inUse = folder + "/" + kCopyInUse;
        if (::access(inUse.c_str(), F_OK) == 0) {
            if (vexa::FileLock::onExistingFile(inUse, vexa::FileLock::Kind::ExclusiveIfFree)
                    .locked()) {
                removeCopy(folder);
            }
        } else if (std::chrono::system_clock::now() -
                       std::chrono::system_clock::from_time_t(info.st_mtime) >
                   kCopySetUpTime) {
            ::rmdir(folder.c_str());
        }
    }
}

bool copyFile(const std::string& from, const std::string& to) {
    const WholeFile file = readRegularFile(from, kLargestCopiedFile);
    if (!file.ok()) {
        return false;
    }
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, file.bytes);
    return ::close(fd) == 0 && written;
}

// A file: URI for `path`, with the characters that URIs give meaning escaped.
std::string fileUri(const std::string& path, const char* parameters) {
    std::string uri = "file:";
    for (char ch : path) {
        if (ch == '%' || ch == '?' || ch == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(ch));
            uri += escaped;
        } else {
            uri += ch;
        }
    }
    return uri + "?" + parameters;
}

}  // namespace

void ConnectionLock::lock() {
    pthread_mutex_lock(&connection().mutex);
}

void ConnectionLock::unlock() {
    pthread_mutex_unlock(&connection().mutex);
}

Statement::Statement(RegistryDatabase& db, const char* sql) {
    Connection& c = connection();
    if (db.snapshot_ == nullptr && db.db_ == c.db) {
        auto known = c.statements.find(std::string_view(sql));
        if (known == c.statements.end()) {
            known = c.statements.emplace(sql, CachedStatement{}).first;
        }
        CachedStatement& cached = known->second;
        if (cached.statement == nullptr) {
            error_ = sqlite3_prepare_v3(c.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached.statement,
                                        nullptr);
        }
        if (cached.statement != nullptr && !cached.inUse) {
            cached.inUse = true;
            cached_ = &cached;
            statement_ = cached.statement;
            return;
        }
    }
    error_ = sqlite3_prepare_v2(db.db_, sql, -1, &statement_, nullptr);
}

Statement::~Statement() {
    if (!cached_) {
        sqlite3_finalize(statement_);
        return;
    }
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    cached_->inUse = false;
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

bool Statement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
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
    Connection& c = connection();
    if (stepOpen_ && c.db == db_ && c.serial == connection_) {
        // A failed step leaves nothing behind; inside a Transaction only the
        // step itself is undone.
        c.keysInTransaction.clear();  // the step may have created some
        if (savepoint_) {
            execute("ROLLBACK TO registry_step");
            execute("RELEASE registry_step");
        } else {
            execute("ROLLBACK");
        }
        --c.depth;
    }
    closeSnapshot();
}

DWORD RegistryDatabase::open(const std::string& path, Access access) {
    static ConnectionLock processLock;
    lock_ = std::unique_lock<ConnectionLock>(processLock);
    Connection& c = connection();
    DWORD error = connectTo(c, path, access);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    db_ = c.db;
    connection_ = c.serial;
    if (access != Access::Read && (!c.writable || c.readOnly)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!c.writable && logIsHeaderOnly(path)) {
        return openSnapshot(path);
    }
    error = begin(access);
    if (error != ERROR_SUCCESS && access == Access::Read && !c.writable &&
        (error != ERROR_BADDB || fileExists(path + "-wal"))) {
        // A reader without write access cannot recover the log a killed
        // writer left, nor open a database whose log and log index were
        // removed (by a client that closed it last without keeping them):
        // it reads a snapshot of its own instead.
        return openSnapshot(path);
    }
    return error;
}

DWORD RegistryDatabase::beginOutermost(Access access) {
    Connection& c = connection();
    if (!c.layoutKnown) {
        // Look before changing anything: a file that is not a registry is
        // left exactly as it is.
        bool empty = false;
        if (DWORD error = checkLayoutInOneSnapshot(c.db, empty); error != ERROR_SUCCESS) {
            if (error == ERROR_BADDB) {
                closeConnection(c);
                db_ = nullptr;
            }
            return error;
        }
    }
    if (access != Access::Read && !c.writeSettingsDone) {
        for (const char* sql : kWriteSettings) {
            if (DWORD error = execute(sql); error != ERROR_SUCCESS) {
                return error;
            }
        }
        c.writeSettingsDone = true;
    }
    return execute(access == Access::Read ? "BEGIN" : "BEGIN IMMEDIATE");
}

DWORD RegistryDatabase::begin(Access access) {
    Connection& c = connection();
    if (c.depth > 0 && access == Access::Read) {
        // A read inside this thread's Transaction changes nothing and sees
        // what the Transaction wrote, which laid out the tables: no step of
        // its own to undo or release.
        return ERROR_SUCCESS;
    }
    if (c.depth > 0) {
        // The Transaction's own beginning looked at the layout, or laid it
        // out: a step must not take tables that a rollback of the
        // Transaction would remove for known.
        if (DWORD error = execute("SAVEPOINT registry_step"); error != ERROR_SUCCESS) {
            return error;
        }
        savepoint_ = true;
        stepOpen_ = true;
        ++c.depth;
        return ERROR_SUCCESS;
    }
    c.keysInTransaction.clear();
    // While another process creates the database or switches it to its log,
    // SQLite can answer "busy" without waiting for it: wait here, as long as
    // the busy timeout, then start again.
    DWORD error = beginOutermost(access);
    if (error == ERROR_BUSY) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        while (error == ERROR_BUSY && db_ != nullptr &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            error = beginOutermost(access);
        }
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    stepOpen_ = true;
    ++c.depth;
    if (c.layoutKnown) {
        return ERROR_SUCCESS;
    }
    // Inside the transaction: another writer may have laid out the tables
    // since the first look.
    bool empty = false;
    if (DWORD error = checkLayout(c.db, empty); error != ERROR_SUCCESS) {
        return error;
    }
    if (!empty) {
        c.layoutKnown = true;
        return ERROR_SUCCESS;
    }
    if (access == Access::Read) {
        empty_ = true;
        return ERROR_SUCCESS;
    }
    for (const char* sql : kLayout) {
        if (DWORD error = execute(sql); error != ERROR_SUCCESS) {
            return error;
        }
    }
    return ERROR_SUCCESS;
}

DWORD RegistryDatabase::commit() {
    Connection& c = connection();
    if (snapshot_ != nullptr || !stepOpen_) {
        return ERROR_SUCCESS;
    }
    const DWORD error = execute(savepoint_ ? "RELEASE registry_step" : "COMMIT");
    if (error != ERROR_SUCCESS) {
        return error;
    }
    stepOpen_ = false;
    --c.depth;
    ++c.changes;
    if (!savepoint_) {
        c.keysInTransaction.clear();
    }
    if (!savepoint_ && !empty_) {
        c.layoutKnown = true;
    }
    return ERROR_SUCCESS;
}

bool RegistryDatabase::insideTransaction() const {
    return savepoint_ || (snapshot_ == nullptr && !stepOpen_ && connection().depth > 0);
}

std::optional<std::int64_t> RegistryDatabase::knownKey(std::string_view foldedPath) const {
    if (!insideTransaction()) {
        return std::nullopt;
    }
    const auto& keys = connection().keysInTransaction;
    const auto known = keys.find(foldedPath);
    return known != keys.end() ? std::optional(known->second) : std::nullopt;
}

void RegistryDatabase::rememberKey(std::string foldedPath, std::int64_t id) {
    if (insideTransaction()) {
        connection().keysInTransaction.insert_or_assign(std::move(foldedPath), id);
    }
}

void RegistryDatabase::forgetKeys() {
    connection().keysInTransaction.clear();
}

std::uint64_t RegistryDatabase::changeCounter() {
    Connection& c = connection();
    if (snapshot_ != nullptr) {
        return ++c.changes;  // no log to tell from: always a possible change
    }
    if (db_ == nullptr) {
        return c.changes;  // no database: closing the last one counted
    }
    Statement dataVersion(*this, "PRAGMA data_version");
    if (dataVersion.step() == SQLITE_ROW && dataVersion.integerColumn(0) != c.dataVersion) {
        c.dataVersion = dataVersion.integerColumn(0);
        ++c.changes;
    }
    return c.changes;
}

std::uint64_t RegistryDatabase::storeChangeCounter(const std::string& path) {
    ConnectionLock lock;
    std::lock_guard<ConnectionLock> guard(lock);
    Connection& c = connection();
    // Looked at before the step, so that a commit between the look and the
    // step's count makes the next look differ; and only through this
    // process's open connection to the store (lookAtLogIndex).
    std::optional<LogIndexLook> look;
    if (c.db != nullptr && !c.inherited && c.path == path) {
        look = lookAtLogIndex(c.db, path);
        if (look && look == c.lookAtLastCount) {
            return c.changes;
        }
    }
    RegistryDatabase db;
    const bool opened = db.open(path, Access::Read) == ERROR_SUCCESS;
    const std::uint64_t counter = db.changeCounter();
    // A snapshot's reader may see commits the index does not show yet.
    const bool throughConnection = opened && db.snapshot_ == nullptr && db.db_ == c.db;
    c.lookAtLastCount = throughConnection ? look : std::nullopt;
    return counter;
}

bool RegistryDatabase::readWasConsistent() const {
    return snapshot_ == nullptr || storeIdentity(snapshotPath_) == snapshotIdentity_;
}

DWORD RegistryDatabase::openSnapshot(const std::string& path) {
    Connection& c = connection();
    if (stepOpen_) {
        execute("ROLLBACK");
        stepOpen_ = false;
    }
    closeConnection(c);
    db_ = nullptr;
    snapshotPath_ = path;
    snapshotIdentity_ = storeIdentity(path);
    if (snapshotIdentity_.empty()) {
        return ERROR_FILE_NOT_FOUND;
    }
    DWORD error = logHoldsFrames(path) ? openRecoveredCopy(path) : openFileAlone(path);
    if (error != ERROR_SUCCESS) {
        closeSnapshot();
        return error;
    }
    db_ = snapshot_;
    bool empty = false;
    error = checkLayout(db_, empty);
    empty_ = empty;
    return error;
}

// Without a log, or with one that holds no frame, the file alone holds every
// commit.
DWORD RegistryDatabase::openFileAlone(const std::string& path) {
    const std::string uri = fileUri(path, "immutable=1");
    const int result =
        sqlite3_open_v2(uri.c_str(), &snapshot_,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    return result == SQLITE_OK ? ERROR_SUCCESS : win32FromSqlite(snapshot_, result);
}

// With a log, the database and its log are copied into a private folder
// where this reader may write, and SQLite recovers the copy from its log as a
// writer would recover the store: the reader sees every commit the log holds
// whole, and nothing of a commit cut off. readWasConsistent() tells whether a
// writer changed the store while it was copied.
DWORD RegistryDatabase::openRecoveredCopy(const std::string& path) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string temporary = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    removeAbandonedCopies(temporary);
    std::string folder = temporary + "/" + kCopyPrefix + "XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        return lastErrorFromErrno();
    }
    copyFolder_ = folder;
    copyInUse_.emplace(
        vexa::FileLock::onLockFile(folder + "/" + kCopyInUse, vexa::FileLock::Kind::Exclusive));
    const std::string copy = folder + "/registry.db";
    if (!copyFile(path, copy) || !copyFile(path + "-wal", copy + "-wal")) {
        return ERROR_ACCESS_DENIED;
    }
    const int result = sqlite3_open_v2(copy.c_str(), &snapshot_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    return result == SQLITE_OK ? ERROR_SUCCESS : win32FromSqlite(snapshot_, result);
}

void RegistryDatabase::closeSnapshot() {
    if (snapshot_ != nullptr) {
        sqlite3_close_v2(snapshot_);
        snapshot_ = nullptr;
    }
    if (!copyFolder_.empty()) {
        removeCopy(copyFolder_);
        copyFolder_.clear();
        copyInUse_.reset();
    }
}

DWORD RegistryDatabase::execute(const char* sql) {
    // The transaction statements run in every operation: on the shared
    // connection they are prepared once instead of parsed each time. A text
    // of several statements still goes through sqlite3_exec.
    if (snapshot_ != nullptr || db_ != connection().db || std::strchr(sql, ';') != nullptr) {
        return vexa::registry::execute(db_, sql);
    }
    Statement statement(*this, sql);
    return win32FromSqlite(db_, statement.step());
}

}  // namespace vexa::registry
