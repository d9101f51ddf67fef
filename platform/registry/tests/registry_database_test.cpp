// The database file behind the registry: how it is created, shared between
// processes, and refused when it is not a registry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file_contents.h"
#include "files/file_lock.h"
#include "registry/registry.h"
#include "sync_calls.h"
#include "temporary_folder.h"

namespace {

using namespace vexa::registry;
using namespace vexa::win32;
using vexa::testsupport::countSyncCalls;
namespace fs = std::filesystem;

// The key lies four levels below the root, so the first write to it also has to create its three
// parents. The transaction test relies on this when it expects SOFTWARE to have subkeys.
constexpr const char* kKey = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";

class RegistryDatabaseTest : public testing::Test {
  protected:
    std::filesystem::path database() const { return root_.path() / "var/lib/vexa/registry.db"; }

    vexa::testsupport::TemporarySystemRoot root_;

    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the next registry call. An existing file is truncated in place and keeps its inode,
    // which means connectTo() would not take it for a replaced file.
    void writeFile(const std::string& bytes) {
        fs::create_directories(database().parent_path());
        std::ofstream(database(), std::ios::binary) << bytes;
    }

    // Runs `body` in a child process and returns its exit code.
    template <typename Body>
    static int inChild(Body body) {
        // The fork handlers mark the inherited connection in the child, so the body's first
        // registry call opens one of its own. The child leaves through _exit, which skips the
        // destructors of the fixture and of any Transaction still open in the parent.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Exit codes only carry 0 to 255, so -1 cannot be mistaken for one: it means the child was
        // ended by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Makes the root folder readable by everyone, as / is.
    void openRootToEveryone() {
        // This replaces the mode with 0755. The execute bits matter as much as the read bits:
        // without them another account cannot pass through the folder to the database path.
        fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    }

    // How this process holds the database file open: O_RDONLY or O_RDWR,
    // or -1 when it has no descriptor of it (or more than one).
    static int databaseOpenMode(const fs::path& database) {
        int mode = -1;
        int found = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (fs::read_symlink(entry.path(), ec) != database) {
                continue;
            }
            const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFL);
            mode = flags < 0 ? -1 : (flags & O_ACCMODE);
            ++found;
        }
        return found == 1 ? mode : -1;
    }

    // Reads CurrentProfile as the unprivileged account: the value, or -1.
    static int readAsNobody() {
        // Giving up root cannot be undone, so it has to happen in a child. A failed switch comes
        // back as 255 and a failed read as 254, so the stored value must be a small number that
        // differs from both.
        return inChild([] {
            // The group goes first: once the user is no longer root, the process may not change
            // its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                return 255;
            }
            DWORD value = 0;
            std::vector<Value> values;
            // Two separate read steps have to agree, and the key must hold exactly one value, so
            // this helper only suits tests that store nothing but CurrentProfile.
            if (readDword(kKey, "CurrentProfile", value) != ERROR_SUCCESS ||
                listValues(kKey, values) != ERROR_SUCCESS || values.size() != 1) {
                return 254;
            }
            return static_cast<int>(value);
        });
    }
};

TEST_F(RegistryDatabaseTest, IsCreatedInWalModeBesideItsFolder) {
    ASSERT_EQ(createKey(kKey), ERROR_SUCCESS);
    EXPECT_EQ(databasePath(), database().string());
    // Where openConnection() makes the folder, it gets 0777 less the umask, so the expected 0755
    // assumes a umask of 022.
    EXPECT_EQ(fs::status(database().parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);

    // An independent connection asks for the mode. WAL is recorded in the database header, so the
    // answer shows what the file itself says and not a setting of the registry's own connection.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // The text belongs to the statement, so it has to be compared before sqlite3_finalize.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST_F(RegistryDatabaseTest, AFileThatIsNotARegistryGivesBadDatabaseAndIsLeftAlone) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string foreign;
    {
        // A genuine SQLite database of some other program.
        fs::create_directories(database().parent_path());
        sqlite3* db = nullptr;
        sqlite3_open(database().c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // With SQLite's default rollback journal the closed file holds everything, so its bytes
        // alone are a complete copy that can be written back later.
        foreign = vexa::testsupport::readFileText(database());
        fs::remove(database());
    }
    const Case cases[] = {
        {"garbage", std::string(4096, '\x5A')},
        {"text", "[DefaultColorProfile]\nModel=1\n"},
        {"foreign database", foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file keeps its inode from one case to the next. The new bytes are still looked at
        // afresh because beginOutermost() closes the connection on ERROR_BADDB.
        writeFile(c.bytes);
        DWORD value = 0;
        std::vector<std::string> names;
        EXPECT_EQ(openKey(kKey), ERROR_BADDB);
        EXPECT_EQ(readDword(kKey, "CurrentProfile", value), ERROR_BADDB);
        EXPECT_EQ(listSubkeys("", names), ERROR_BADDB);
        // The writes are the real test of leaving the file alone: switching to WAL changes the
        // header, so the layout must be checked before the write settings run.
        EXPECT_EQ(writeDword(kKey, "CurrentProfile", 1), ERROR_BADDB);
        EXPECT_EQ(deleteKeyTree("SOFTWARE"), ERROR_BADDB);
        EXPECT_TRUE(vexa::testsupport::readFileText(database()) == c.bytes);
    }
}

// SQLite accepts a file of zero bytes as a database without tables. checkLayout() then finds
// application_id 0 and no schema entries and reports it as empty, not as foreign.
TEST_F(RegistryDatabaseTest, AnEmptyFileReadsAsAnEmptyRegistryAndTakesWrites) {
    writeFile("");
    DWORD value = 0;
    // The list starts with an entry so that the later check proves listSubkeys clears its output
    // even when there is nothing to list.
    std::vector<std::string> names{"stale"};
    // The root counts as present although no table holds a row for it yet; a key below it does
    // not.
    EXPECT_EQ(openKey(""), ERROR_SUCCESS);
    EXPECT_EQ(openKey(kKey), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(getValue("", "v", RRF_RT_ANY, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(listSubkeys("", names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());
    // This write creates the tables and stores the value in the same transaction, so no other
    // process can see the tables without their marks.
    ASSERT_EQ(writeDword(kKey, "CurrentProfile", 3), ERROR_SUCCESS);
    EXPECT_EQ(readDword(kKey, "CurrentProfile", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
}

// stat() succeeds on a folder, so connectTo() tests for one itself and answers before SQLite is
// asked to open it. Reads and writes take the same path.
TEST_F(RegistryDatabaseTest, AFolderInPlaceOfTheFileIsAccessDenied) {
    fs::create_directories(database());
    EXPECT_EQ(openKey(kKey), ERROR_ACCESS_DENIED);
    EXPECT_EQ(writeDword(kKey, "CurrentProfile", 1), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryDatabaseTest, AnUnprivilegedUserReadsButCannotWrite) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to the unprivileged account";
    }
    ASSERT_EQ(writeDword(kKey, "CurrentProfile", 7), ERROR_SUCCESS);
    DWORD before = 0;
    ASSERT_EQ(readDword(kKey, "CurrentProfile", before), ERROR_SUCCESS);  // a reader closes last
    openRootToEveryone();
    // Each check has its own exit code, so a failure in the parent's output tells which step went
    // wrong.
    const int result = inChild([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return 10;
        }
        DWORD value = 0;
        if (readDword(kKey, "CurrentProfile", value) != ERROR_SUCCESS || value != 7) {
            return 11;
        }
        // SQLite fell back to a read-only connection when the child opened the file, so open()
        // refuses the access before any transaction begins.
        if (writeDword(kKey, "CurrentProfile", 8) != ERROR_ACCESS_DENIED) {
            return 12;
        }
        if (deleteKeyTree("SOFTWARE") != ERROR_ACCESS_DENIED) {
            return 13;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
    DWORD value = 0;
    EXPECT_EQ(readDword(kKey, "CurrentProfile", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
}

// Another writer holds the database locked past the busy timeout: the write
// reports ERROR_BUSY, changes nothing, and succeeds once the lock is gone.
TEST_F(RegistryDatabaseTest, AWriteBehindAnotherWritersLockFailsAsBusy) {
    // This commit also sets layoutKnown and writeSettingsDone, so the blocked write below gets as
    // far as BEGIN IMMEDIATE and waits there.
    ASSERT_EQ(writeDword(kKey, "CurrentProfile", 1), ERROR_SUCCESS);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // Expect this call to take about 20 seconds: SQLite waits out its busy timeout of 10 seconds,
    // then begin() sets a deadline of another 10 and tries again until it has passed.
    EXPECT_EQ(writeDword(kKey, "CurrentProfile", 2), ERROR_BUSY);
    DWORD value = 0;
    // In WAL mode a writer does not block readers; they see the last commit, which still holds 1.
    EXPECT_EQ(readDword(kKey, "CurrentProfile", value), ERROR_SUCCESS) << "readers are not held";
    EXPECT_EQ(value, 1u);

    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(writeDword(kKey, "CurrentProfile", 3), ERROR_SUCCESS);
    EXPECT_EQ(readDword(kKey, "CurrentProfile", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
}

// A full disk (a file size limit in a child process): the write that does
// not fit fails as a failure, the values stored before are kept, and the
// database takes writes again once there is room.
TEST_F(RegistryDatabaseTest, AWriteOnAFullDiskFailsAndKeepsWhatWasStored) {
    ASSERT_EQ(writeDword(kKey, "CurrentProfile", 5), ERROR_SUCCESS);
    // The limit is set in a child because a lowered hard limit would otherwise stay with the test
    // process and its later writes.
    const int result = inChild([] {
        const rlimit limit{256 * 1024, 256 * 1024};
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with EFBIG, which SQLite can report.
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 10;
        }
        // 1 MiB cannot fit under the limit of 256 KiB, whether it goes to the log or to the
        // database.
        const std::vector<std::uint8_t> large(1024 * 1024, 0x5A);
        const DWORD error =
            setValue(kKey, "Large", REG_BINARY, large.data(), static_cast<DWORD>(large.size()));
        // Any error will do, since passing a size limit gives a different errno from a disk that
        // is really full.
        return error == ERROR_SUCCESS ? 11 : 0;
    });
    EXPECT_EQ(result, 0);
    DWORD value = 0;
    EXPECT_EQ(readDword(kKey, "CurrentProfile", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(getValue(kKey, "Large", RRF_RT_ANY, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(writeDword(kKey, "CurrentProfile", 6), ERROR_SUCCESS);
    for (const auto& entry : fs::directory_iterator(database().parent_path())) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 tests for a prefix, so the database and its -wal and -shm files
        // pass.
        EXPECT_TRUE(name.rfind("registry.db", 0) == 0) << "a stray file: " << name;
    }
}

TEST_F(RegistryDatabaseTest, AnUnprivilegedUserReadsAfterAnOutsideClientRemovedTheLog) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to the unprivileged account";
    }
    openRootToEveryone();
    // This process keeps no connection to the database: the writer and the
    // outside client below are the only ones, one after the other.
    ASSERT_EQ(
        inChild([] { return writeDword(kKey, "CurrentProfile", 7) == ERROR_SUCCESS ? 0 : 1; }), 0);
    ASSERT_EQ(inChild([this] {
                  // An SQLite client that does not keep the log closes last:
                  // the -wal and -shm files go with it.
                  sqlite3* db = nullptr;
                  sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
                  // The query is needed: sqlite3_open_v2 does not read the file yet, and only a
                  // connection that has used the log checkpoints and deletes it on closing. The
                  // writer before it left through _exit without closing, so its log was still
                  // there.
                  const int result = sqlite3_exec(db, "SELECT count(*) FROM registry_values",
                                                  nullptr, nullptr, nullptr);
                  sqlite3_close(db);
                  return result == SQLITE_OK ? 0 : 1;
              }),
              0);
    ASSERT_FALSE(fs::exists(database().string() + "-wal"));
    ASSERT_FALSE(fs::exists(database().string() + "-shm"));

    // The account cannot create the log index in root's folder, so the normal read fails and
    // open() turns to openSnapshot(), which reads the file as immutable.
    EXPECT_EQ(readAsNobody(), 7) << "the file alone holds every commit";

    // A system writer brings the log back; readers follow it again.
    ASSERT_EQ(
        inChild([] { return writeDword(kKey, "CurrentProfile", 8) == ERROR_SUCCESS ? 0 : 1; }), 0);
    // One small write stays far below the 64 pages that trigger a checkpoint, so 8 is still only
    // in the log. A reader that kept to the file alone would return 7.
    EXPECT_EQ(readAsNobody(), 8);
}

// The log holds commits the file does not, but its index is gone (removed
// by a cleaner, or never made by a writer killed before it): a reader
// without write access can neither use nor rebuild it, so it recovers a
// private copy. The copy is removed after the read, and so is one that a
// killed reader left (its lock file is free), while a copy in use stays.
TEST_F(RegistryDatabaseTest, AnUnprivilegedUserRecoversALogWithoutItsIndex) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to the unprivileged account";
    }
    openRootToEveryone();
    const vexa::testsupport::TemporaryFolder temporary("vexa-registry-tmp");
    fs::permissions(temporary.path(), fs::perms::all | fs::perms::sticky_bit);
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    // Left by readers of the anonymous account: one killed, one still reading.
    const auto leftBy = [&](const std::string& name) {
        const fs::path folder = temporary.path() / name;
        fs::create_directory(folder);
        std::ofstream(folder / "registry.db") << "copy";
        std::ofstream(folder / "in-use");
        for (const fs::path& path : {folder, folder / "registry.db", folder / "in-use"}) {
            EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        return folder;
    };
    const fs::path killed = leftBy("vexa-registry-killed");
    const fs::path reading = leftBy("vexa-registry-reading");
    const vexa::FileLock held = vexa::FileLock::onExistingFile((reading / "in-use").string(),
                                                               vexa::FileLock::Kind::Exclusive);
    ASSERT_TRUE(held.locked());

    ASSERT_EQ(
        inChild([] { return writeDword(kKey, "CurrentProfile", 9) == ERROR_SUCCESS ? 0 : 1; }), 0);
    ASSERT_GT(fs::file_size(database().string() + "-wal"), 32u) << "the commit is in the log";
    fs::remove(database().string() + "-shm");

    EXPECT_EQ(readAsNobody(), 9) << "the commit in the log";
    ::unsetenv("TMPDIR");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temporary.path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"vexa-registry-reading"});
}

// A process that only reads holds the store read-only; its first write opens
// it again for writing. The read-only reader still finds every commit when an
// outside client removed the log, or when only the log's index is gone. A log
// left with its header alone (a writer killed before its first frame) is
// cut back by a reader that may write, which needs the store open for
// writing.
TEST_F(RegistryDatabaseTest, AReaderHoldsTheStoreReadOnlyUntilItsFirstWrite) {
    const std::string log = database().string() + "-wal";
    const std::string index = database().string() + "-shm";
    struct Case {
        const char* name;
        std::function<void()> before;
        int readerMode;
    };
    const Case cases[] = {
        {"log and index in place", [] {}, O_RDONLY},
        {"log and index removed by an outside client",
         [&] {
             sqlite3* db = nullptr;
             sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
             sqlite3_exec(db, "SELECT count(*) FROM registry_values", nullptr, nullptr, nullptr);
             sqlite3_close(db);
             ASSERT_FALSE(fs::exists(log));
         },
         O_RDONLY},
        {"index removed, commits in the log",
         [&] {
             ASSERT_GT(fs::file_size(log), 32u);
             fs::remove(index);
         },
         O_RDONLY},
        {"log with its header alone",
         [&] {
             std::string header(32, '\0');
             std::ifstream(log, std::ios::binary).read(header.data(), 32);
             sqlite3* db = nullptr;
             sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
             sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
             std::ofstream(log, std::ios::binary | std::ios::trunc) << header;
             fs::remove(index);
             ASSERT_EQ(fs::file_size(log), 32u);
         },
         O_RDWR},
    };
    DWORD stored = 20;
    for (const Case& c : cases) {
        ++stored;
        ASSERT_EQ(inChild([&] { return writeDword(kKey, "CurrentProfile", stored) == 0 ? 0 : 1; }),
                  0);
        c.before();
        const fs::path file = fs::canonical(database());
        EXPECT_EQ(
            inChild([&] {
                DWORD value = 0;
                if (readDword(kKey, "CurrentProfile", value) != ERROR_SUCCESS || value != stored) {
                    return 1;
                }
                if (databaseOpenMode(file) != c.readerMode) {
                    return 2;
                }
                if (writeDword(kKey, "CurrentProfile", stored + 100) != ERROR_SUCCESS) {
                    return 3;
                }
                return databaseOpenMode(file) == O_RDWR ? 0 : 4;
            }),
            0)
            << c.name;
        DWORD value = 0;
        EXPECT_EQ(inChild([&] {
                      return readDword(kKey, "CurrentProfile", value) == 0 && value == stored + 100
                                 ? 0
                                 : 1;
                  }),
                  0)
            << c.name << ": the write after the reads";
    }
}

TEST_F(RegistryDatabaseTest, ReadsNeverFlushAndAWriteTransactionFlushesOnce) {
    ASSERT_EQ(writeDword(kKey, "CurrentProfile", 7), ERROR_SUCCESS);
    // The reads include a miss as well as hits, as neither may cause a sync.
    EXPECT_EQ(countSyncCalls([] {
                  DWORD value = 0;
                  std::string text;
                  std::vector<std::string> names;
                  return readDword(kKey, "CurrentProfile", value) == ERROR_SUCCESS &&
                         readString(kKey, "Absent", text) == ERROR_FILE_NOT_FOUND &&
                         listSubkeys("SOFTWARE", names) == ERROR_SUCCESS &&
                         openKey(kKey) == ERROR_SUCCESS;
              }),
              0);
    // A process's first write also syncs the folder once, for the log's entry.
    const auto firstWrite = [] {
        return writeDword(kKey, "First", static_cast<DWORD>(::getpid())) == ERROR_SUCCESS;
    };
    // Exactly one sync also means that no checkpoint ran, since that would sync too; a few changed
    // pages stay well under its threshold.
    EXPECT_EQ(
        countSyncCalls(firstWrite,
                       [] { return writeDword(kKey, "PanelColorProfile", 2) == ERROR_SUCCESS; }),
        1);
    // Inside the Transaction each call is only a savepoint, and releasing one does not sync. The
    // single COMMIT at the end does.
    EXPECT_EQ(countSyncCalls(firstWrite,
                             [] {
                                 Transaction transaction;
                                 return writeDword(kKey, "A", 1) == ERROR_SUCCESS &&
                                        writeString(kKey + std::string("\\Sub"), "B", "b") ==
                                            ERROR_SUCCESS &&
                                        deleteValue(kKey, "CurrentProfile") == ERROR_SUCCESS &&
                                        transaction.commit() == ERROR_SUCCESS;
                             }),
              1);
}

TEST_F(RegistryDatabaseTest, TheLogIsCutBackAfterCheckpoints) {
    const std::string block(4000, 'x');
    for (int i = 0; i < 300; ++i) {
        // The 300 writes carry about 1.2 MB in all, so a log that never started over would exceed
        // the bound below. The 20 names are reused, and the appended number makes each new text
        // differ from the one it replaces.
        ASSERT_EQ(writeString(kKey, "v" + std::to_string(i % 20), block + std::to_string(i)),
                  ERROR_SUCCESS);
    }
    // A checkpoint is due at about 64 pages and a restarted log is cut to 256 KiB. Twice that
    // leaves room for the commit that crosses the threshold.
    EXPECT_LE(fs::file_size(database().string() + "-wal"), 512u * 1024u);
}

TEST_F(RegistryDatabaseTest, ATransactionCommitsTogetherAndAFailedStepUndoesOnlyItself) {
    {
        Transaction transaction;
        ASSERT_EQ(writeDword(kKey, "A", 1), ERROR_SUCCESS);
        // Both failing calls roll back to their own savepoint, so A, written before them, and B,
        // written after them, must still be committed.
        EXPECT_EQ(deleteKey("SOFTWARE"), ERROR_ACCESS_DENIED) << "has subkeys";
        EXPECT_EQ(deleteValue(kKey, "Absent"), ERROR_FILE_NOT_FOUND);
        ASSERT_EQ(writeDword(kKey, "B", 2), ERROR_SUCCESS);
        // Not yet visible to another process.
        EXPECT_EQ(inChild([] {
                      DWORD value = 0;
                      return readDword(kKey, "A", value) == ERROR_FILE_NOT_FOUND ? 0 : 1;
                  }),
                  0);
        ASSERT_EQ(transaction.commit(), ERROR_SUCCESS);
    }
    DWORD a = 0, b = 0;
    EXPECT_EQ(readDword(kKey, "A", a), ERROR_SUCCESS);
    EXPECT_EQ(readDword(kKey, "B", b), ERROR_SUCCESS);
    EXPECT_EQ(a + b, 3u);
    {
        Transaction abandoned;
        ASSERT_EQ(writeDword(kKey, "C", 3), ERROR_SUCCESS);
    }
    DWORD c = 0;
    // The key itself exists since the first commit, so the missing item is the value C.
    EXPECT_EQ(readDword(kKey, "C", c), ERROR_FILE_NOT_FOUND) << "rolled back without commit";
}

TEST_F(RegistryDatabaseTest, ReadsInsideATransactionSeeItsWritesAndWhatAFailedStepLeft) {
    ASSERT_EQ(writeDword(kKey, "Kept", 1), ERROR_SUCCESS);
    Transaction transaction;
    DWORD value = 0;
    EXPECT_EQ(readDword(kKey, "Kept", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(writeDword(kKey + std::string("\\New"), "A", 2), ERROR_SUCCESS);
    EXPECT_EQ(readDword(kKey + std::string("\\new"), "a", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(deleteKey(kKey), ERROR_ACCESS_DENIED) << "has a subkey";
    EXPECT_EQ(readDword(kKey, "Kept", value), ERROR_SUCCESS) << "the failed step undid itself";
    ASSERT_EQ(deleteKeyTree(kKey + std::string("\\New")), ERROR_SUCCESS);
    EXPECT_EQ(openKey(kKey + std::string("\\New")), ERROR_FILE_NOT_FOUND);
    std::string text;
    EXPECT_EQ(readString(kKey, "Absent", text), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(transaction.commit(), ERROR_SUCCESS);
    EXPECT_EQ(readDword(kKey, "Kept", value), ERROR_SUCCESS);
    EXPECT_EQ(openKey(kKey + std::string("\\New")), ERROR_FILE_NOT_FOUND);
}

// A transaction looks each key up once: a key it deleted, or one that a
// transaction rolled back had created, must be found missing and made anew.
// The rolled-back one here also created the store and laid out its tables.
TEST_F(RegistryDatabaseTest, ATransactionNeverUsesAKeyThatIsGone) {
    const std::string key = kKey + std::string("\\Device");
    {
        Transaction abandoned;
        ASSERT_EQ(writeDword(key, "A", 1), ERROR_SUCCESS);
    }
    {
        Transaction transaction;
        EXPECT_EQ(openKey(key), ERROR_FILE_NOT_FOUND) << "created by a rolled-back transaction";
        ASSERT_EQ(writeDword(key, "A", 2), ERROR_SUCCESS);
        ASSERT_EQ(deleteKeyTree(key), ERROR_SUCCESS);
        EXPECT_EQ(openKey(key), ERROR_FILE_NOT_FOUND);
        ASSERT_EQ(writeDword(key, "B", 3), ERROR_SUCCESS);
        ASSERT_EQ(deleteKey(key), ERROR_SUCCESS);
        ASSERT_EQ(writeDword(key, "C", 4), ERROR_SUCCESS);
        ASSERT_EQ(transaction.commit(), ERROR_SUCCESS);
    }
    std::vector<Value> values;
    ASSERT_EQ(listValues(key, values), ERROR_SUCCESS);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "C");
    std::vector<std::string> names;
    ASSERT_EQ(listSubkeys(kKey, names), ERROR_SUCCESS);
    EXPECT_EQ(names, std::vector<std::string>{"Device"});
}

TEST_F(RegistryDatabaseTest, ThreadsShareTheConnectionAndLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kValuesEach = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop changes it while the threads run; the
        // failure counter is shared and therefore atomic.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kValuesEach; ++i) {
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                DWORD value = 0;
                if (writeDword(kKey, name, static_cast<DWORD>(i)) != ERROR_SUCCESS ||
                    readDword(kKey, name, value) != ERROR_SUCCESS || value != DWORD(i)) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    std::vector<Value> values;
    ASSERT_EQ(listValues(kKey, values), ERROR_SUCCESS);
    // 4 threads with 40 names each make 160 values; a lost write would lower the count.
    EXPECT_EQ(values.size(), size_t{kThreads * kValuesEach});
}

TEST_F(RegistryDatabaseTest, AReplacedDatabaseFileIsOpenedAfresh) {
    ASSERT_EQ(writeDword(kKey, "CurrentProfile", 7), ERROR_SUCCESS);
    // The process still holds the removed files open, and SQLite could go on using them. Only the
    // stat() in connectTo() reveals that the path no longer leads to them.
    fs::remove(database());
    fs::remove(database().string() + "-wal");
    fs::remove(database().string() + "-shm");
    DWORD value = 0;
    // A read does not create the database, so the missing file is reported as such; the write that
    // follows creates a new one.
    EXPECT_EQ(readDword(kKey, "CurrentProfile", value), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(writeDword(kKey, "CurrentProfile", 9), ERROR_SUCCESS);
    EXPECT_EQ(readDword(kKey, "CurrentProfile", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 9u);
}

TEST_F(RegistryDatabaseTest, TheChangeCounterMovesWithEveryCommit) {
    const std::uint64_t start = changeCounter();
    EXPECT_EQ(changeCounter(), start) << "reads change nothing";
    ASSERT_EQ(writeDword(kKey, "CurrentProfile", 1), ERROR_SUCCESS);
    const std::uint64_t afterOwnWrite = changeCounter();
    EXPECT_NE(afterOwnWrite, start);
    EXPECT_EQ(changeCounter(), afterOwnWrite) << "a second look without a commit";
    {
        Transaction transaction;
        EXPECT_EQ(changeCounter(), afterOwnWrite) << "a look inside an open transaction";
    }
    ASSERT_EQ(
        inChild([] { return writeDword(kKey, "CurrentProfile", 2) == ERROR_SUCCESS ? 0 : 1; }), 0);
    EXPECT_NE(changeCounter(), afterOwnWrite) << "another process committed";
}

// The counter is taken without a read transaction while the log index looks
// the same: every commit of another process must still move it, also when
// commits follow each other faster than file times advance, when the log
// starts over after a checkpoint, and when the store is replaced.
TEST_F(RegistryDatabaseTest, EveryCommitOfAnotherProcessMovesTheCounterAtTheNextLook) {
    ASSERT_EQ(writeDword(kKey, "CurrentProfile", 0), ERROR_SUCCESS);
    std::uint64_t last = changeCounter();
    // 200 commits of a few pages each go well past the checkpoint at 64
    // pages, so the log starts over from its beginning several times.
    const std::string filler(3000, 'x');
    for (int commit = 1; commit <= 200; ++commit) {
        ASSERT_EQ(inChild([&] {
                      return writeString(kKey, "Filler", filler + std::to_string(commit)) ==
                                     ERROR_SUCCESS
                                 ? 0
                                 : 1;
                  }),
                  0);
        const std::uint64_t now = changeCounter();
        ASSERT_NE(now, last) << "commit " << commit << " unseen";
        EXPECT_EQ(changeCounter(), now) << "a look after commit " << commit;
        last = now;
    }
    std::string text;
    ASSERT_EQ(readString(kKey, "Filler", text), ERROR_SUCCESS);
    EXPECT_EQ(text, filler + "200");

    // A copy of the store renamed over it.
    const std::string path = database().string();
    ASSERT_EQ(inChild([&] {
                  fs::copy_file(path, path + ".new");
                  fs::rename(path + ".new", path);
                  return 0;
              }),
              0);
    EXPECT_NE(changeCounter(), last) << "a replaced store";
}

// SQLite's locks on the log index are the process's, and closing any
// descriptor of the file drops them all. A look at the change counter must
// leave this process's connection its hold on the index, or another
// process's first connection would reset the index under it (SQLite then
// reads pages cut away, and dies of SIGBUS).
TEST_F(RegistryDatabaseTest, ALookAtTheCounterKeepsTheConnectionsHoldOnTheLogIndex) {
    ASSERT_EQ(writeDword(kKey, "CurrentProfile", 1), ERROR_SUCCESS);
    changeCounter();
    changeCounter();
    const std::string index = database().string() + "-shm";
    const int held = inChild([&] {
        const int fd = ::open(index.c_str(), O_RDWR | O_CLOEXEC);
        // The byte SQLite's connections hold shared while they use the index.
        constexpr off_t kInUseByte = 128;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kInUseByte;
        lock.l_len = 1;
        return fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK ? 0 : 1;
    });
    EXPECT_EQ(held, 0) << "this process no longer holds the log index";
}

TEST_F(RegistryDatabaseTest, ConcurrentWritersInSeparateProcessesLoseNothing) {
    constexpr int kWriters = 3;
    constexpr int kValuesEach = 60;
    pid_t writers[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        // All writers start without a database, so they race to create it, switch it to WAL and
        // lay out the tables. The retry in begin() and its second layout check inside the
        // transaction are what let the losers carry on.
        writers[w] = ::fork();
        if (writers[w] == 0) {
            // Every writer creates the same keys and its own values in them,
            // starting on a database that may not exist yet.
            for (int i = 0; i < kValuesEach; ++i) {
                const std::string key = std::string(kKey) + "\\Sub" + std::to_string(i % 5);
                const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                // The numbers go to the subkeys and the strings to the parent key. Adding 1000 per
                // writer keeps the numbers distinct: writer 2 stores 2059 for i = 59.
                if (writeDword(key, name, static_cast<DWORD>(w * 1000 + i)) != ERROR_SUCCESS ||
                    writeString(kKey, name, name) != ERROR_SUCCESS) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
    }
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> subkeys;
    ASSERT_EQ(listSubkeys(kKey, subkeys), ERROR_SUCCESS);
    EXPECT_EQ(subkeys.size(), 5u);
    std::vector<Value> strings;
    ASSERT_EQ(listValues(kKey, strings), ERROR_SUCCESS);
    // 3 writers with 60 strings each make 180; the numbers in the subkeys are not counted here.
    EXPECT_EQ(strings.size(), size_t{kWriters * kValuesEach});
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValuesEach; ++i) {
            // The subkeys were created as "Sub" and are looked up as "sub", so this also checks
            // that key names match without regard to case.
            const std::string key = std::string(kKey) + "\\sub" + std::to_string(i % 5);
            DWORD value = 0;
            ASSERT_EQ(readDword(key, "w" + std::to_string(w) + "_" + std::to_string(i), value),
                      ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<DWORD>(w * 1000 + i));
        }
    }
}

}  // namespace
