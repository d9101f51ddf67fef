// The least a program of this system pays: the C++ runtime and SQLite loaded
// (as the colour engine and the settings store need them), and with a
// database path, that database opened and one row read from it, as the
// first look into the settings store does.
#include <sqlite3.h>

#include <string>

namespace {

bool readOneRow(const char* path) {
    sqlite3* db = nullptr;
    bool read = false;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema", -1, &statement, nullptr) ==
            SQLITE_OK) {
            read = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        return readOneRow(argv[1]) ? 0 : 1;
    }
    // One string, so the C++ runtime is used as well as loaded.
    const std::string name = argc > 0 ? argv[0] : "";
    return sqlite3_libversion_number() > 0 && !name.empty() ? 0 : 1;
}
