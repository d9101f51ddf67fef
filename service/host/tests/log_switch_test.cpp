// The log switch in the registry store and the creation of the log it
// controls, in a temporary system root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "service_log.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tinto;
namespace registry = vexa::registry;

constexpr char kKey[] = "SOFTWARE\\OEM\\Vexa Display Color Controller Service\\Log";

struct SwitchCase {
    const char* name;
    bool keyExists;
    registry::DWORD type;
    // An empty vector makes the test skip setValue, so a value that exists with zero bytes cannot
    // be expressed here; `type` is then unused.
    std::vector<std::uint8_t> data;  // the value's byte image; empty: no value
    bool on;
};

class LogSwitchTest : public testing::TestWithParam<SwitchCase> {
  protected:
    // The root must be redirected before the first registry call, since both the switch and the
    // log folders are looked for under it. PROGRAMDATA is cleared so that a setting inherited from
    // the caller's environment cannot move the log away from var/lib/OEM.
    void SetUp() override {
        ::setenv("VEXA_ROOT", temporary_.path().c_str(), 1);
        ::unsetenv("PROGRAMDATA");
    }
    void TearDown() override { ::unsetenv("VEXA_ROOT"); }

    vexa::testsupport::TemporaryFolder temporary_{"logswitch"};
};

TEST_P(LogSwitchTest, TurnsTheLogOnOnlyForOne) {
    const SwitchCase& c = GetParam();
    if (c.keyExists) {
        ASSERT_EQ(registry::createKey(kKey), vexa::win32::ERROR_SUCCESS);
    }
    if (!c.data.empty()) {
        ASSERT_EQ(registry::setValue(kKey, "TintoSvc", c.type, c.data.data(),
                                     static_cast<registry::DWORD>(c.data.size())),
                  vexa::win32::ERROR_SUCCESS);
    }
    EXPECT_EQ(isServiceLogSwitchOn(), c.on);

    const auto log = createServiceLog();
    const fs::path folder = temporary_.path() / "var/lib/OEM";
    // The off cases must leave no trace on disk, not even the folders, and end here because there
    // is no log to write through.
    if (!c.on) {
        EXPECT_EQ(log, nullptr);
        EXPECT_FALSE(fs::exists(folder));
        return;
    }
    // ASSERT rather than EXPECT: the lines below dereference the log, so a null must end the test
    // here.
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->path(), serviceLogPath());
    // The folders are made at creation; the file only with the first line.
    EXPECT_TRUE(fs::is_directory(fs::path(log->path()).parent_path()));
    EXPECT_FALSE(fs::exists(log->path()));
    EXPECT_TRUE(log->Write(LogLevel::Info, L"CServiceInstance", L"Enter CServiceInstance"));
    EXPECT_TRUE(fs::exists(log->path()));
}

using Bytes = std::vector<std::uint8_t>;
// The bytes are little-endian images. {1, 0, 0, 1} is 0x01000001, so a reader looking at the first
// byte alone would wrongly turn the log on; the character '1' is 49, not 1. Eight bytes holding
// the number 1 still count as off, while a single byte 1 counts as on.
INSTANTIATE_TEST_SUITE_P(
    Values, LogSwitchTest,
    testing::Values(SwitchCase{"NoKey", false, registry::REG_NONE, {}, false},
                    SwitchCase{"NoValue", true, registry::REG_NONE, {}, false},
                    SwitchCase{"Zero", true, registry::REG_DWORD, Bytes{0, 0, 0, 0}, false},
                    SwitchCase{"Two", true, registry::REG_DWORD, Bytes{2, 0, 0, 0}, false},
                    SwitchCase{"HighBitsSet", true, registry::REG_DWORD, Bytes{1, 0, 0, 1}, false},
                    SwitchCase{"StringOne", true, registry::REG_SZ, Bytes{'1', 0, 0, 0}, false},
                    SwitchCase{"EightBytes", true, registry::REG_QWORD,
                               Bytes{1, 0, 0, 0, 0, 0, 0, 0}, false},
                    SwitchCase{"One", true, registry::REG_DWORD, Bytes{1, 0, 0, 0}, true},
                    // The type is not checked: any value that reads as the number 1.
                    SwitchCase{"BinaryOne", true, registry::REG_BINARY, Bytes{1, 0, 0, 0}, true},
                    SwitchCase{"ShortBinaryOne", true, registry::REG_BINARY, Bytes{1}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Declared with TEST_F, so it runs once on the same fixture and has no parameter: GetParam() must
// not be called here.
TEST_F(LogSwitchTest, TheDebugValueAddsDebugLinesToALogThatIsOn) {
    ASSERT_EQ(registry::createKey(kKey), vexa::win32::ERROR_SUCCESS);
    for (const bool logOn : {false, true}) {
        for (const bool debugOn : {false, true}) {
            SCOPED_TRACE(std::to_string(logOn) + std::to_string(debugOn));
            const std::uint32_t log = logOn ? 1 : 0, debug = debugOn ? 1 : 0;
            // Both values are written in every round, replacing the previous round's, so each of
            // the four combinations stands on its own.
            registry::setValue(kKey, "TintoSvc", registry::REG_DWORD, &log, sizeof log);
            registry::setValue(kKey, "Debug", registry::REG_DWORD, &debug, sizeof debug);
            EXPECT_EQ(isServiceLogDebugOn(), debugOn);
            const auto created = createServiceLog();
            ASSERT_EQ(created != nullptr, logOn);  // the switch alone turns the log on
            if (created) {
                // Clears what an earlier round may have left; removing a file that is not there is
                // no error. The file appears only with a written line, so its existence below
                // tells whether this round's Debug line was written.
                fs::remove(created->path());
                created->Write(LogLevel::Debug, L"f", L"m");
                EXPECT_EQ(fs::exists(created->path()), debugOn);
            }
        }
    }
}

}  // namespace
