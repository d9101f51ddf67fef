// The simulated panel driven through the real graphics adapter and COM runtime,
// inside a temporary system root.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "com/com.h"
#include "com/intel_control_object.h"
#include "intel_graphics_sim.h"
#include "program_run.h"
#include "registry/registry.h"
#include "sim_state_root.h"
#include "vexgpu.h"

namespace {

namespace fs = std::filesystem;

// The nine entries of a 3x3 identity matrix, followed by three zeros.
constexpr float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// The root is a member, so it is constructed before SetUp() runs the script and destroyed after
// the test body. Registration depends on that order.
class IntelGraphicsSim : public ::testing::Test {
  protected:
    // Registered the way a person does it: the one-command script.
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against
        // a missing registration.
        ASSERT_EQ(vexa::testsupport::runProgram({REGISTER_SCRIPT}).exitCode, 0);
    }

    SimStateRoot root{"intel-graphics.conf", "intel"};
};

// Follows the same two steps as a class lookup: the ProgID gives the class id text, and that text
// names the key holding the server path.
TEST_F(IntelGraphicsSim, ScriptRegistersThePluginByAbsolutePath) {
    std::string clsid, server;
    ASSERT_EQ(
        vexa::registry::readString("SOFTWARE\\Classes\\IgfxExt.CUIExternal\\CLSID", "", clsid), 0u);
    EXPECT_EQ(clsid, vexa::com::formatGuid(CLSID_IntelGraphicsSim));
    ASSERT_EQ(vexa::registry::readString("SOFTWARE\\Classes\\CLSID\\" + clsid + "\\InprocServer32",
                                         "", server),
              0u);
    EXPECT_EQ(server, fs::canonical(INTEL_SIM_PATH).string());
    // A plugin that does not exist is refused and nothing changes.
    for (const char* argument : {"/nonexistent/plugin.so", "--bogus"}) {
        EXPECT_NE(vexa::testsupport::runProgram({REGISTER_SCRIPT, argument}).exitCode, 0);
    }
    ASSERT_EQ(vexa::registry::readString("SOFTWARE\\Classes\\CLSID\\" + clsid + "\\InprocServer32",
                                         "", server),
              0u);
    EXPECT_EQ(server, fs::canonical(INTEL_SIM_PATH).string());
}

TEST(SimulatorScripts, HelpAndUnknownOptions) {
    for (const std::string script :
         {"vexa-register-intel-sim", "vexa-install-nvapi-sim", "vexa-register-display"}) {
        SCOPED_TRACE(script);
        const auto help =
            vexa::testsupport::runProgram({vexa::testsupport::builtProgram(script), "--help"});
        EXPECT_EQ(help.exitCode, 0);
        // rfind() with position 0 can match only at the start, which makes this a prefix check.
        EXPECT_EQ(help.out.rfind("usage: " + script, 0), 0u) << help.out;
        const auto bogus =
            vexa::testsupport::runProgram({vexa::testsupport::builtProgram(script), "--bogus"});
        EXPECT_EQ(bogus.exitCode, 2);
        EXPECT_EQ(bogus.err, script + ": unknown option --bogus (see " + script + " --help)\n");
    }
}

TEST_F(IntelGraphicsSim, DefaultPanelKeepsWhatWasLoaded) {
    // The result tells which path answered: 2 here, but 1 when the simulated NVAPI answers, as in
    // the CreateInstance failure case below.
    ASSERT_EQ(InitialGraphic(), 2);
    ASSERT_EQ(ResetGraphic(8), 1);

    const Bytes ramp = root.stateFile("gamma-ramp.bin");
    ASSERT_EQ(ramp.size(), 1536u);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 256; ++i) {
            // The three channels follow one another, 256 two-byte entries each. For c = 1 and i =
            // 2 the offset is 2 * 258 = 516, and the entry must be 512: low byte 0, high byte 2.
            const std::size_t at = 2 * (c * 256 + i);
            ASSERT_EQ(ramp[at] | ramp[at + 1] << 8, i * 256);
        }
    }
    const Bytes block = root.stateFile("csc-ex-block.bin");
    ASSERT_EQ(block.size(), 160u);
    EXPECT_EQ(u32At(block, 16), 0x00001100u);
    double diagonal = 0;
    // Copied out with memcpy because a byte vector gives no guarantee that a double can be read in
    // place.
    std::memcpy(&diagonal, block.data() + 88, 8);
    EXPECT_EQ(diagonal, 1.0);
    // This reset goes through the extended block, so the single-precision file must not appear.
    EXPECT_FALSE(fs::exists(root.state("csc-block.bin")));

    // The whole log is compared, so the order counts too: the ramp is loaded before the matrix,
    // and the device block is read before it is written back.
    EXPECT_EQ(root.callLog(),
              "LoadGammaRamp 4096 1536 -> 0x00000000\n"
              "QueryDisplayDevice \\\\.\\Display1 0 = 0x00001100 2 0x00000000 -> 0x00000000\n"
              "GetDeviceBlock csc-ex-block.bin -> 0x00000000\n"
              "SetDeviceBlock csc-ex-block.bin -> 0x00000000\n");
}

// Only the fourth entry qualifies: both Display1 outputs have flags 1, and the first Display2
// output has kind 1 instead of 2. The last line has too few words and must be skipped without
// spoiling the others.
TEST_F(IntelGraphicsSim, ConfiguredDisplayTableChoosesTheDevice) {
    root.configure(
        "# every output of Display1 is flagged\n"
        "display \\\\.\\Display1 0 0x10 2 1\n"
        "display \\\\.\\Display1 1 0x11 2 0x1\n"
        "display \\\\.\\Display2 0 0x20 1 0   # wrong kind\n"
        "display \\\\.\\Display2 1 0x21 2 0\n"
        "display broken line\n");
    const float scales[3] = {1, 1, 1};
    // Gammas of -1 leave the ramp alone, which the missing gamma-ramp.bin confirms below.
    const float noGammas[3] = {-1, -1, -1};
    ASSERT_EQ(SourceCSC(scales, identity, noGammas, 1), 1);
    // The device id is at byte 4 of this block, but at byte 16 of the extended one.
    EXPECT_EQ(u32At(root.stateFile("csc-block.bin"), 4), 0x21u);
    EXPECT_FALSE(fs::exists(root.state("gamma-ramp.bin")));
}

// Each case makes one step fail and names the state file that must then be absent. The last case
// scripts no failure: its only display has flags 1, so there is no device to choose and the call
// returns 0.
TEST_F(IntelGraphicsSim, ConfiguredFailuresReachEveryBranch) {
    struct Case {
        const char* config;
        std::function<int()> call;
        int expected;
        const char* notWritten;
    };
    const float scales[3] = {1, 1, 1};
    const float gammas[3] = {2.2f, 2.2f, 2.2f};
    for (const Case& c : {
             // Without the Intel object the simulated NVAPI, set up by the same
             // script, answers.
             Case{"fail CreateInstance 0x80004005", [] { return int{InitialGraphic()}; }, 1,
                  "gamma-ramp.bin"},
             Case{"fail LoadGammaRamp 0x80070005",
                  [] { return int{SetGraphic(2, identity, 2.2f, 2.2f, 2.2f, 1)}; }, 0,
                  "gamma-ramp.bin"},
             Case{"fail GetDeviceBlock 0x80004005",
                  [&] { return int{SourceCSC(scales, identity, gammas, 1)}; }, 0, "csc-block.bin"},
             Case{"fail SetDeviceBlock 0x8000FFFF", [] { return int{ResetGraphic(8)}; }, 0,
                  "csc-ex-block.bin"},
             Case{"display \\\\.\\Display1 0 0x10 2 1",
                  [] { return int{SetGraphic(8, identity, 1.0f, 1.0f, 1.0f, 1)}; }, 0,
                  "csc-ex-block.bin"},
         }) {
        // Files left by an earlier case would make the check for an unwritten file fail, so the
        // state folder is emptied first.
        fs::remove_all(root.state(""));
        root.configure(c.config);
        EXPECT_EQ(c.call(), c.expected) << c.config;
        EXPECT_FALSE(fs::exists(root.state(c.notWritten))) << c.config;
    }
}

// Calls the control object straight through its function table, so tests can pass arguments of
// their own choosing and see the raw HRESULTs.
class SimObject : public IntelGraphicsSim {
  protected:
    void SetUp() override {
        // The base class registers the plugin, and CoCreateInstance() below needs that
        // registration to find the class.
        IntelGraphicsSim::SetUp();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        void* out = nullptr;
        ASSERT_EQ(CoCreateInstance(&CLSID_IntelGraphicsSim, nullptr, CLSCTX_SERVER,
                                   &IID_IntelControl, &out),
                  S_OK);
        object = static_cast<IntelControl*>(out);
    }
    void TearDown() override {
        // A count of 0 shows that the test held the last reference. The release has to come before
        // CoUninitialize(), after which COM objects may no longer be used.
        EXPECT_EQ(object->lpVtbl->Release(object), 0u);
        CoUninitialize();
    }
    IntelControl* object = nullptr;
};

// Slots 0 to 2 of a COM table are QueryInterface, AddRef and Release, so the ranges start at 3.
// They leave out 12 and 26.
TEST_F(SimObject, UnusedSlotsAnswerNotImplemented) {
    const auto* table = object->lpVtbl;
    for (auto slot : table->unused3to11)
        EXPECT_EQ(slot(object), E_NOTIMPL);
    for (auto slot : table->unused13to25)
        EXPECT_EQ(slot(object), E_NOTIMPL);
    for (auto slot : table->unused27to42)
        EXPECT_EQ(slot(object), E_NOTIMPL);
    void* other = nullptr;
    EXPECT_EQ(table->QueryInterface(object, &IID_IClassFactory, &other), E_NOINTERFACE);
    // A refused interface must also leave the output pointer null.
    EXPECT_EQ(other, nullptr);
}

TEST_F(SimObject, BlocksReadBackWhatWasWrittenAndBadArgumentsAreRefused) {
    std::uint8_t block[160];
    for (int i = 0; i < 160; ++i) {
        // Values 0 to 159 fit in a byte and are all different, so a shifted or swapped byte shows
        // up in the comparison.
        block[i] = static_cast<std::uint8_t>(i);
    }
    std::uint32_t status = 7;
    ASSERT_EQ(object->lpVtbl->SetDeviceBlock(object, &intelCscExBlockGuid, 160, block, &status),
              S_OK);
    std::uint8_t read[160] = {};
    ASSERT_EQ(object->lpVtbl->GetDeviceBlock(object, &intelCscExBlockGuid, 160, read, &status),
              S_OK);
    EXPECT_EQ(std::memcmp(read, block, 160), 0);

    // Each refused call has one thing wrong. Here 92 bytes is the size of the single-precision
    // block, not of the extended block named by the GUID; the next call has a GUID that names no
    // block.
    EXPECT_EQ(object->lpVtbl->SetDeviceBlock(object, &intelCscExBlockGuid, 92, block, &status),
              E_INVALIDARG);
    EXPECT_EQ(object->lpVtbl->GetDeviceBlock(object, &IID_IntelControl, 92, read, &status),
              E_INVALIDARG);
    std::uint16_t ramp[768] = {};
    // A ramp is 768 two-byte entries, 1536 bytes. This call changes only the size, the next one
    // only the first argument, which is 4096 in a good call.
    EXPECT_EQ(object->lpVtbl->LoadGammaRamp(object, 4096, 1024, ramp, &status), E_INVALIDARG);
    EXPECT_EQ(object->lpVtbl->LoadGammaRamp(object, 1, 1536, ramp, &status), E_INVALIDARG);
    EXPECT_FALSE(fs::exists(root.state("gamma-ramp.bin")));

    BSTR name = SysAllocString(u"\\\\.\\Display3");
    // Distinct nonzero values, so that a write to an output could be noticed.
    std::uint32_t id = 5, kind = 6, flags = 7;
    EXPECT_EQ(object->lpVtbl->QueryDisplayDevice(object, name, 0, &id, &kind, &flags),
              E_INVALIDARG);
    EXPECT_EQ(id, 5u);  // an unlisted output writes nothing
    SysFreeString(name);
}

}  // namespace
