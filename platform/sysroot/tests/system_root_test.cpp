/*
 * Checks how the system root and the two folders react to variables that are unset, empty or set.
 * Each test changes the process environment through a local Environment object, whose destructor
 * puts the old values back, so the order of the tests does not matter.
 */
#include "sysroot/system_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace vexa {
namespace {

// Sets or clears environment variables for one test and restores them after.
class Environment {
  public:
    void set(const char* name, const char* value) {
        saved_.emplace(name, saved(name));  // the first value is the one to restore
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            // A variable that was absent before is removed again and not left behind as an empty
            // one.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    static std::optional<std::string> saved(const char* name) {
        const char* value = std::getenv(name);
        // The value is copied because a later setenv may invalidate the pointer from getenv.
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(SystemRootTest, RootComesFromVexaRootUnlessUnsetOrEmpty) {
    Environment env;
    env.set("VEXA_ROOT", nullptr);
    EXPECT_EQ(systemRoot(), "/");
    EXPECT_EQ(underSystemRoot("/var/lib/vexa/registry.db"), "/var/lib/vexa/registry.db");
    env.set("VEXA_ROOT", "");
    EXPECT_EQ(systemRoot(), "/");
    env.set("VEXA_ROOT", "/tmp/r");
    EXPECT_EQ(systemRoot(), "/tmp/r");
    EXPECT_EQ(underSystemRoot("/var/lib/vexa/registry.db"), "/tmp/r/var/lib/vexa/registry.db");
}

TEST(SystemRootTest, ProgramDataAndWindowsFolders) {
    Environment env;
    env.set("VEXA_ROOT", "/tmp/r");
    env.set("PROGRAMDATA", nullptr);
    env.set("windir", nullptr);
    EXPECT_EQ(programDataFolder(), "/tmp/r/var/lib");
    EXPECT_EQ(windowsFolder(), "/tmp/r/var/lib/vexa");
    // Empty values must give the same folders as unset ones.
    env.set("PROGRAMDATA", "");
    env.set("windir", "");
    EXPECT_EQ(programDataFolder(), "/tmp/r/var/lib");
    EXPECT_EQ(windowsFolder(), "/tmp/r/var/lib/vexa");
    // Set values come back unchanged, without /tmp/r in front, although VEXA_ROOT is still set.
    env.set("PROGRAMDATA", "/data");
    env.set("windir", "/win");
    EXPECT_EQ(programDataFolder(), "/data");
    EXPECT_EQ(windowsFolder(), "/win");
}

}  // namespace
}  // namespace vexa
