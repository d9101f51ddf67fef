// The least a program of this system pays to start: the C++ runtime and
// SQLite loaded (as the colour engine and the settings store need them),
// nothing done with them.
#include <sqlite3.h>

#include <string>

int main(int argc, char** argv) {
    const std::string name = argc > 0 ? argv[0] : "";
    return sqlite3_libversion_number() > 0 && !name.empty() ? 0 : 1;
}
