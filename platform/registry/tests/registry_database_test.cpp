// The database file behind the registry: how it is created, shared between
// processes, and refused when it is not a registry.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "registry/registry.h"
#include "temporary_root.h"

namespace {

using namespace vexa::registry;
using namespace vexa::win32;
namespace fs = std::filesystem;

constexpr const char* kKey = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";

class RegistryDatabaseTest : public testing::Test {
  protected:
    TemporaryRoot root_;

    void writeFile(const std::string& bytes) {
        fs::create_directories(root_.database().parent_path());
        std::ofstream(root_.database(), std::ios::binary) << bytes;
    }

    // Runs `body` in a child process and returns its exit code.
    template <typename Body>
    static int inChild(Body body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(RegistryDatabaseTest, IsCreatedInWalModeBesideItsFolder) {
    ASSERT_EQ(createKey(kKey), ERROR_SUCCESS);
    EXPECT_EQ(databasePath(), root_.database().string());
    EXPECT_EQ(fs::status(root_.database().parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(root_.database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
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
        fs::create_directories(root_.database().parent_path());
        sqlite3* db = nullptr;
        sqlite3_open(root_.database().c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        std::ifstream in(root_.database(), std::ios::binary);
        foreign.assign(std::istreambuf_iterator<char>(in), {});
        fs::remove(root_.database());
    }
    const Case cases[] = {
        {"garbage", std::string(4096, '\x5A')},
        {"text", "[DefaultColorProfile]\nModel=1\n"},
        {"foreign database", foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.bytes);
        DWORD value = 0;
        std::vector<std::string> names;
        EXPECT_EQ(openKey(kKey), ERROR_BADDB);
        EXPECT_EQ(readDword(kKey, "CurrentProfile", value), ERROR_BADDB);
        EXPECT_EQ(listSubkeys("", names), ERROR_BADDB);
        EXPECT_EQ(writeDword(kKey, "CurrentProfile", 1), ERROR_BADDB);
        EXPECT_EQ(deleteKeyTree("SOFTWARE"), ERROR_BADDB);
        std::ifstream in(root_.database(), std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == c.bytes);
    }
}

TEST_F(RegistryDatabaseTest, AnEmptyFileReadsAsAnEmptyRegistryAndTakesWrites) {
    writeFile("");
    DWORD value = 0;
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(openKey(""), ERROR_SUCCESS);
    EXPECT_EQ(openKey(kKey), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(getValue("", "v", RRF_RT_ANY, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(listSubkeys("", names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());
    ASSERT_EQ(writeDword(kKey, "CurrentProfile", 3), ERROR_SUCCESS);
    EXPECT_EQ(readDword(kKey, "CurrentProfile", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
}

TEST_F(RegistryDatabaseTest, AFolderInPlaceOfTheFileIsAccessDenied) {
    fs::create_directories(root_.database());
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
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    const int result = inChild([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return 10;
        }
        DWORD value = 0;
        if (readDword(kKey, "CurrentProfile", value) != ERROR_SUCCESS || value != 7) {
            return 11;
        }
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

TEST_F(RegistryDatabaseTest, ConcurrentWritersInSeparateProcessesLoseNothing) {
    constexpr int kWriters = 3;
    constexpr int kValuesEach = 60;
    pid_t writers[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        writers[w] = ::fork();
        if (writers[w] == 0) {
            // Every writer creates the same keys and its own values in them,
            // starting on a database that may not exist yet.
            for (int i = 0; i < kValuesEach; ++i) {
                const std::string key = std::string(kKey) + "\\Sub" + std::to_string(i % 5);
                const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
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
    EXPECT_EQ(strings.size(), size_t{kWriters * kValuesEach});
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValuesEach; ++i) {
            const std::string key = std::string(kKey) + "\\sub" + std::to_string(i % 5);
            DWORD value = 0;
            ASSERT_EQ(readDword(key, "w" + std::to_string(w) + "_" + std::to_string(i), value),
                      ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<DWORD>(w * 1000 + i));
        }
    }
}

}  // namespace
