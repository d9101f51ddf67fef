// The simulated NVAPI library driven through the real graphics adapter and
// NVAPI loader, inside a temporary system root set up by the install script.
// NVAPI's state lives for the whole process, so every test that loads it runs
// in a fresh process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "nvapi/nvapi_types.h"
#include "nvapitest/nvapi_test_support.h"
#include "program_run.h"
#include "sim_state_root.h"
#include "vexgpu.h"

namespace {

namespace fs = std::filesystem;
using vexa::nvapitest::freshTestProcess;

constexpr float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
constexpr float gammas[3] = {2.2f, 2.2f, 2.2f};

// Unlike the Intel fixture, this one installs nothing in SetUp(); each test chooses its script
// through run().
class NvapiSim : public ::testing::Test {
  protected:
    void run(const std::string& script, const std::string& argument = "") const {
        std::vector<std::string> argv{std::string(BIN_DIR) + "/" + script};
        if (!argument.empty()) {
            argv.push_back(argument);
        }
        const auto run = vexa::testsupport::runProgram(argv);
        // ASSERT_EQ needs a function returning void, and it leaves only run(): the calling test is
        // marked as failed but continues.
        ASSERT_EQ(run.exitCode, 0) << run.output();
    }

    SimStateRoot root{"nvapi.conf", "nvapi"};
};

// The library is found through a symbolic link, so the test compares the link's target. A refused
// install must leave the earlier link as it was.
TEST_F(NvapiSim, ScriptsInstallTheLibraryByAbsolutePath) {
    const fs::path link = root.path() / "usr/lib/vexa/nvapi/libnvapi64.so";
    run("vexa-register-intel-sim");  // sets up both vendors
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::canonical(NVAPI_SIM_PATH));

    EXPECT_NE(vexa::testsupport::runProgram(
                  {std::string(BIN_DIR) + "/vexa-install-nvapi-sim", "/nonexistent/nvapi.so"})
                  .exitCode,
              0);
    EXPECT_EQ(fs::read_symlink(link), fs::canonical(NVAPI_SIM_PATH));
}

TEST_F(NvapiSim, DefaultPanelKeepsWhatWasLoaded) {
    // Where this is false the test returns at once, and the body runs only in a process where
    // NVAPI has not been loaded yet.
    if (!freshTestProcess()) {
        return;
    }
    run("vexa-install-nvapi-sim");
    ASSERT_EQ(InitialGraphic(), 1);
    // The matrix is deliberately not symmetric: m[1] is 0.1 and m[3] is 0, so a transposed copy
    // would fail the check at byte 80.
    const float m[12] = {0.9f, 0.1f, 0, 0, 1, 0, 0, 0.2f, 0.8f, 0, 0, 0};
    ASSERT_EQ(SetCustom(1, m, gammas, 1, nullptr), 1);

    const Bytes block = root.stateFile("color-block.bin");
    ASSERT_EQ(block.size(), 176u);
    EXPECT_EQ(u32At(block, 0), 0x000300B0u);
    // The matrix starts at byte 76 with four bytes per entry, so this is m[1].
    EXPECT_EQ(f32At(block, 76 + 4), 0.1f);
    EXPECT_EQ(u32At(block, 152), 24576u);
    const Bytes input = root.stateFile("input-table.bin");
    const Bytes output = root.stateFile("output-table.bin");
    // 1024 entries of three four-byte floats are 12288 bytes, and the two tables together fill the
    // 24576 bytes checked above.
    ASSERT_EQ(input.size(), 12288u);
    ASSERT_EQ(output.size(), 12288u);
    EXPECT_EQ(f32At(input, 12 * 1023), 1.0f);
    // An entry takes 12 bytes, so this is the green value of entry 512. The input table holds the
    // position, 512/1023, raised to the gamma.
    EXPECT_EQ(f32At(input, 12 * 512 + 4), std::pow(512.0f / 1023.0f, 2.2f));

    // The reset replaces the state files, so everything about the custom load had to be read
    // before this call.
    ASSERT_EQ(ResetGraphic(1), 1);
    const Bytes linear = root.stateFile("output-table.bin");
    // Blue of entry 300, at byte 3608. After the reset the output table is a straight line.
    EXPECT_EQ(f32At(linear, 12 * 300 + 8), 300.0f / 1023.0f);

    // NVAPI is initialised once, and both colour calls rely on it.
    EXPECT_EQ(root.callLog(),
              "Initialize -> 0\n"
              "ColorControl 0x80061080 -> 0\n"
              "ColorControl 0x80061080 -> 0\n");
}

// One configuration with the calls made under it, their combined result, the exact call log, and
// whether a table reached the panel by the end.
struct ConfiguredCase {
    const char* name;
    const char* config;
    std::function<int()> call;
    int expected;
    const char* log;
    bool panelLoaded;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be printed
// as raw bytes.
void PrintTo(const ConfiguredCase& c, std::ostream* out) {
    *out << c.name;
}

class NvapiSimConfigured : public NvapiSim, public ::testing::WithParamInterface<ConfiguredCase> {};

int setCustom() {
    return SetCustom(1, identity, gammas, 1, nullptr);
}

// Several cases combine results into one number. In the last, InitialGraphic() counts ten times,
// so 11 means it returned 1 and just one of the two resets succeeded. In OtherPanel the sum is 1
// because the initialisation succeeds and the colour call, refused with -5, adds 0.
INSTANTIATE_TEST_SUITE_P(
    Branches, NvapiSimConfigured,
    ::testing::Values(
        ConfiguredCase{"NotInitialisedOnceThenRetried", "answer ColorControl -4\n", setCustom, 1,
                       // The retry's initialisation is only counted by the loader.
                       "Initialize -> 0\n"
                       "ColorControl 0x00000000 -> -4\n"
                       "ColorControl 0x80061080 -> 0\n",
                       true},
        ConfiguredCase{"InitialisationFails", "fail Initialize -6\n",
                       [] { return InitialGraphic() + ResetGraphic(1) + setCustom(); }, 255,
                       "Initialize -> -6\n"
                       "Initialize -> -6\n"
                       "Initialize -> -6\n"
                       "ColorControl 0x00000000 -> -4\n"
                       "Initialize -> -6\n",
                       false},
        ConfiguredCase{"OtherPanel", "display 0x1234  # not the default\n",
                       [] { return InitialGraphic() + setCustom(); }, 1,
                       "Initialize -> 0\n"
                       "ColorControl 0x80061080 -> -5\n",
                       false},
        ConfiguredCase{"ScriptedFailureThenNormal", "answer ColorControl -1 0\n",
                       [] { return 10 * InitialGraphic() + ResetGraphic(0) + ResetGraphic(1); }, 11,
                       "Initialize -> 0\n"
                       "ColorControl 0x80061080 -> -1\n"
                       "ColorControl 0x80061080 -> 0\n",
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(NvapiSimConfigured, ReachesTheBranch) {
    if (!freshTestProcess()) {
        return;
    }
    const ConfiguredCase& c = GetParam();
    run("vexa-install-nvapi-sim");
    // The configuration has to be in place before c.call(), which is the first use of NVAPI in
    // this process.
    root.configure(c.config);
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(root.callLog(), c.log);
    EXPECT_EQ(fs::exists(root.state("output-table.bin")), c.panelLoaded);
}

// Loads the library directly instead of going through the graphics adapter, so that malformed
// blocks can be handed to it.
TEST_F(NvapiSim, BlocksTheDriverCannotUseAreRefused) {
    if (!freshTestProcess()) {
        return;
    }
    void* library = dlopen(NVAPI_SIM_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto* query = reinterpret_cast<NvQueryInterfaceFn>(dlsym(library, "nvapi_QueryInterface"));
    ASSERT_NE(query, nullptr);
    // An unknown function id is answered with null.
    EXPECT_EQ(query(0x12345678), nullptr);
    auto* init = reinterpret_cast<NvInitializeFn>(query(vexa::nvapi::initializeId));
    auto* color = reinterpret_cast<NvColorControlFn>(query(vexa::nvapi::colorControlId));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(color, nullptr);

    // Room for both tables: 2 * 1024 * 3 = 6144 floats, or 24576 bytes. The output table therefore
    // starts at float 3072.
    std::vector<float> data(6144);
    const auto goodBlock = [&] {
        NvColorBlock block{};
        block.version = vexa::nvapi::colorBlockVersion;
        block.inputTable = data.data();
        block.outputTable = data.data() + 3072;
        block.data = data.data();
        block.dataBytes = 24576;
        return block;
    };
    NvColorBlock block = goodBlock();
    // The block is valid, so only the missing initialisation can explain this refusal.
    EXPECT_EQ(color(0x80061080, &block), vexa::nvapi::apiNotInitialized);
    ASSERT_EQ(init(), 0);
    struct Case {
        const char* name;
        std::function<void(NvColorBlock&)> spoil;
        NvStatus expected;
    };
    // Each case spoils one field. With the tables apart, the output table starts at float 3000 and
    // no longer follows directly after the input table.
    for (const Case& c : {
             Case{"wrong version", [](NvColorBlock& b) { b.version = 0x000200B0; }, -9},
             Case{"short data block", [](NvColorBlock& b) { b.dataBytes = 12288; }, -5},
             Case{"tables apart", [&](NvColorBlock& b) { b.outputTable = data.data() + 3000; }, -5},
             Case{"no data block", [](NvColorBlock& b) { b.data = nullptr; }, -5},
         }) {
        // Rebuilt for each case, so that the damage done by one does not carry over into the next.
        block = goodBlock();
        c.spoil(block);
        EXPECT_EQ(color(0x80061080, &block), c.expected) << c.name;
    }
    EXPECT_EQ(color(0x80061080, nullptr), vexa::nvapi::invalidArgument);
    // None of the refused calls may have stored anything. The valid block afterwards shows that
    // the library still works after them.
    EXPECT_FALSE(fs::exists(root.state("color-block.bin")));
    block = goodBlock();
    EXPECT_EQ(color(0x80061080, &block), 0);
    EXPECT_TRUE(fs::exists(root.state("color-block.bin")));
}

}  // namespace
