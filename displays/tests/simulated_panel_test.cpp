// The simulated panel backend: it keeps its drivers' blocks byte for byte
// and shows what the driver that loaded it last programmed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "color_tables.h"
#include "last_loaded.h"
#include "simulated_panel.h"
#include "temporary_folder.h"
#include "vendor_translation.h"

namespace {

namespace fs = std::filesystem;
namespace nv = vexa::nvapi;
using namespace vexa::displays;

using Bytes = std::vector<std::uint8_t>;

// Gives each test its own system root in a temporary folder, named by VEXA_ROOT. panel_ is built
// with the fixture, before SetUp sets the variable, so these tests rely on the panel finding the
// root when it is used and not when it is opened.
class SimulatedPanelTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("VEXA_ROOT", root_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("VEXA_ROOT"); }

    // An empty name gives the driver's folder itself, which the damage test uses to create it.
    fs::path registerFile(const char* driver, const char* name) const {
        return root_.path() / "run/vexa/display-sim" / driver / name;
    }

    // Reads the file past the backend, as a check on what storedBlock says. A missing file gives
    // no bytes and no error.
    Bytes fileBytes(const char* driver, const char* name) const {
        std::ifstream in(registerFile(driver, name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    static Bytes bytesOf(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        return Bytes(bytes, bytes + size);
    }

    // An Intel ramp whose every entry is `level(i)` << 8 on all channels.
    static ColorLoad intelRamp(int (*level)(int)) {
        // Three channels of 256 entries follow one another, and i % 256 gives them the same curve.
        // Levels must lie in 0..255 to fit 16 bits after the shift: 255 becomes 0xFF00, the
        // largest entry possible here.
        std::uint16_t ramp[768];
        for (int i = 0; i < 768; ++i) {
            ramp[i] = static_cast<std::uint16_t>(level(i % 256) << 8);
        }
        ColorLoad load;
        load.sent.push_back({"intel", "gamma-ramp.bin", bytesOf(ramp, sizeof ramp)});
        return load;
    }

    // NVAPI's block with half-intensity tables and a swapping matrix.
    ColorLoad nvapiBlock() {
        // The tables live in the fixture because the block's bytes carry their addresses, which
        // would dangle once a local vector went. Sizes are in bytes, hence the division to count
        // floats.
        tables_.assign(nv::colorDataBytes / sizeof(float), 0.5f);
        NvColorBlock block{};
        block.version = nv::colorBlockVersion;
        // Swaps the first two channels, which makes it easy to tell from the identity that the
        // panel shows when no matrix is loaded.
        const float matrix[3][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
        std::memcpy(block.matrix, matrix, sizeof matrix);
        block.inputTable = tables_.data();
        block.outputTable = tables_.data() + nv::colorTableBytes / sizeof(float);
        block.data = tables_.data();
        block.dataBytes = nv::colorDataBytes;
        ColorLoad load;
        load.sent.push_back(
            {"nvapi", "input-table.bin", bytesOf(block.inputTable, nv::colorTableBytes)});
        load.sent.push_back(
            {"nvapi", "output-table.bin", bytesOf(block.outputTable, nv::colorTableBytes)});
        load.sent.push_back({"nvapi", "color-block.bin", bytesOf(&block, sizeof block)});
        return load;
    }

    // A failed read is reported without ending the test; the default state then stands in, so
    // callers can go on comparing.
    ColorState shown() {
        std::string error;
        const auto state = panel_->readBack(error);
        EXPECT_TRUE(state) << error;
        return state.value_or(ColorState{});
    }

    vexa::testsupport::TemporaryFolder root_{"vexa-sim-panel"};
    std::unique_ptr<DisplayColorBackend> panel_ = openSimulatedPanel();
    std::vector<float> tables_;
};

TEST_F(SimulatedPanelTest, KeepsTheDriversBlocksByteForByte) {
    const ColorLoad ramp = intelRamp([](int i) { return 255 - i; });
    ASSERT_TRUE(panel_->load(ramp).ok);
    EXPECT_EQ(fileBytes("intel", "gamma-ramp.bin"), ramp.sent[0].bytes);
    EXPECT_EQ(panel_->storedBlock("intel", "gamma-ramp.bin"), ramp.sent[0].bytes);
    // A block that was not written must come back as no value, which differs from a block of zero
    // bytes.
    EXPECT_FALSE(panel_->storedBlock("intel", "csc-block.bin")) << "never written";

    const ColorLoad nvidia = nvapiBlock();
    ASSERT_TRUE(panel_->load(nvidia).ok);
    for (const DriverBlock& block : nvidia.sent) {
        EXPECT_EQ(fileBytes("nvapi", block.name.c_str()), block.bytes) << block.name;
    }
}

TEST_F(SimulatedPanelTest, ShowsWhatTheDriverThatLoadedItLastProgrammed) {
    EXPECT_EQ(shown(), (ColorState{linearRamp(1024), linearRamp(1024), ColorMatrix{}}))
        << "no driver loaded: the native response";

    // The entries run 0x0000, 0x0100 and so on to 0xFF00. The panel must still show the full
    // linear ramp of 1024 entries, although the last one sent is not 0xFFFF.
    ASSERT_TRUE(panel_->load(intelRamp([](int i) { return i; })).ok);
    EXPECT_EQ(shown().gamma, linearRamp(1024)) << "the linear reset is the identity";

    ASSERT_TRUE(panel_->load(nvapiBlock()).ok);
    ColorState state = shown();
    ASSERT_TRUE(state.matrix && state.degamma);
    // The first matrix row sent is 0, 1, 0, so index 1 reads 1.0 where the identity has 0. The
    // tables hold 0.5 throughout, so the entries picked below could be at other positions just as
    // well.
    EXPECT_EQ(state.matrix->coefficients[1], 1.0);
    EXPECT_EQ(state.gamma.green[1000], tableEntry(0.5));
    EXPECT_EQ(state.degamma->red[3], tableEntry(0.5));

    // A black ramp differs from both states before it, so a zero in the last entry proves that
    // this load won over the NVAPI one. The swapping matrix must go as well, since it came from
    // the other driver.
    ASSERT_TRUE(panel_->load(intelRamp([](int) { return 0; })).ok);
    state = shown();
    EXPECT_EQ(state.gamma.red[1023], 0u) << "the Intel ramp is current again";
    EXPECT_EQ(state.matrix, ColorMatrix{}) << "no matrix block written";
}

TEST_F(SimulatedPanelTest, RefusesWhatIsNoRegisterAndReportsDamage) {
    const auto sending = [](const char* driver, const char* name) {
        ColorLoad load;
        load.sent.push_back({driver, name, {1, 2}});
        return load;
    };
    struct Case {
        const char* what;
        ColorLoad load;
    };
    const Case cases[] = {
        {"no blocks at all", ColorLoad{}},
        {"a driver it does not have", sending("amd", "gamma-ramp.bin")},
        {"a name leaving the folder", sending("intel", "../../escape")},
        {"a hidden file", sending("intel", ".lock")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(panel_->load(c.load).ok) << c.what;
    }
    // Two steps up from run/vexa/display-sim/intel lead to run/vexa, so this is where the refused
    // name would have landed.
    EXPECT_FALSE(fs::exists(root_.path() / "run/vexa/escape"));
    EXPECT_FALSE(fs::exists(registerFile("intel", ".lock")));

    fs::create_directories(registerFile("intel", ""));
    // The temporary stream closes at the end of the statement, so the five bytes are on disk
    // before readBack. A ramp block from intelRamp has 1536 bytes, and the short one must give an
    // error that names the file, not a made-up state.
    std::ofstream(registerFile("intel", "gamma-ramp.bin")) << "short";
    std::string error;
    EXPECT_FALSE(panel_->readBack(error));
    EXPECT_NE(error.find("intel/gamma-ramp.bin is damaged"), std::string::npos) << error;
}

// The record of what was last loaded follows each load, and a repeated load
// of the same correction leaves the record's files as they are but for their
// time, which says when the panel was last loaded.
TEST_F(SimulatedPanelTest, TheLastLoadedRecordIsRewrittenOnlyWhenItChanges) {
    const fs::path recordFile = root_.path() / "run/vexa/display/last-loaded.bin";
    // The inode tells a replaced file from one left in place, which its contents could not show
    // for a repeated load. A missing file gives 0.
    const auto inode = [&] {
        struct stat about {};
        return ::stat(recordFile.c_str(), &about) == 0 ? about.st_ino : 0;
    };
    // Starts at the value that stands for no file, so the first load counts as rewritten when it
    // creates the record.
    ino_t previous = 0;
    std::optional<fs::file_time_type> previousTime;
    const struct {
        int (*level)(int);
        bool rewritten;
    } loads[] = {{[](int i) { return 255 - i; }, true},
                 {[](int i) { return 255 - i; }, false},
                 {[](int i) { return i / 2; }, true}};
    for (const auto& load : loads) {
        ASSERT_TRUE(loadAndRecord(*panel_, intelRamp(load.level)).ok);
        const auto recorded = readLastLoaded();
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->backend, "sim");
        EXPECT_EQ(recorded->state, shown());
        EXPECT_EQ(inode() != previous, load.rewritten);
        if (previousTime) {
            // Holds for the second load too: its inode stays, yet its time must move on.
            EXPECT_GT(recorded->recorded, *previousTime);
        }
        previous = inode();
        previousTime = recorded->recorded;
        // Past the file system's time granularity.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace
