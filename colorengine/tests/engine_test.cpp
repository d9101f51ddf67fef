// The engine's exports over a recording stand-in for the graphics adapter,
// in a temporary system root with a simulated panel. The calibration and
// golden files live beside this test program, in a folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "color_association.h"
#include "color_transform.h"
#include "colormgmt/color_management.h"
#include "file_contents.h"
#include "files/executable_path.h"
#include "fitted_corrections.h"
#include "fixtures/edid_builder.h"
#include "fixtures/simulated_machine.h"
#include "gpu_recorder.h"
#include "icc_creation.h"
#include "records/record_builder.h"
#include "temporary_folder.h"
#include "vexhue.h"

namespace vexhue {
namespace {

namespace fs = std::filesystem;
using testing::gpuRecorder;
using vexa::recordgen::buildRecord;
using vexa::recordgen::RecordFields;
using vexa::testsupport::linesOf;

// The default RecordFields must carry this week and year, since a default record is taken as the
// panel's own. A test that needs a foreign panel changes one of them, as with week 40 and year 20,
// or year 31.
constexpr int kWeek = 12;
constexpr int kYear = 30;
// EnableICC prints this after a successful switch because SetUp points the system bus at a path
// that does not exist.
constexpr const char* kNoColordLine = "colord is not on the system bus; desktops were not told\n";

// Shared ground for the tests that call the exports. The system root is new for each test, but the
// record files sit beside the executable and the recorder is global, so both are cleared by hand.
// Two runs from the same folder at once would delete each other's files.
class EngineTest : public ::testing::Test {
  protected:
    // The connected eDP-1 panel with the default EDID is what later appears as
    // MONITOR\AUOB3ED\card0-eDP-1. The machine object may go out of scope here because what it
    // builds lies under root_.
    void SetUp() override {
        vexa::fixtures::SimulatedMachine machine(root_.path());
        machine.addCard(0, "i915");
        machine.addConnector(0, "eDP-1", true, vexa::fixtures::buildEdid({}));
        removeRecordFiles();
        // Assigning an empty recorder drops the logged calls and also puts the results set by an
        // earlier test back to their defaults.
        gpuRecorder() = {};
        // No system bus: the colord mirror reports itself absent in one line.
        const std::string noBus = "unix:path=" + (root_.path() / "no-system-bus").string();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), 1);
    }
    void TearDown() override { removeRecordFiles(); }

    // Also called between the cases of a table, so that a case cannot read the file of the one
    // before it.
    static void removeRecordFiles() {
        for (const auto& entry : fs::directory_iterator(vexa::executableDirectory())) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 tests for a prefix. It also catches names without an extension
            // and the folder Golden_sub, which is why the removal is recursive.
            if (name == "DisplayColorProfile.bin" || name.rfind("Golden_", 0) == 0) {
                fs::remove_all(entry.path());
            }
        }
    }

    // Opening truncates an existing file and rewrites it in place. The temporary stream closes at
    // the end of the statement, so the bytes are in the file before the engine is called. An empty
    // vector leaves a file of zero bytes.
    static void writeBeside(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(vexa::executableDirectory() + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    static void writeCalibration(const RecordFields& f) {
        writeBeside("DisplayColorProfile.bin", buildRecord(f));
    }
    static std::string besideExecutable(const std::string& name) {
        return vexa::executableDirectory() + "/" + name;
    }

    // As a member it outlives both SetUp and TearDown, so the simulated system stays in place for
    // the whole test.
    vexa::testsupport::TemporarySystemRoot root_;
};

// ---- parameters and what reaches SetCustom ----

TEST_F(EngineTest, ParameterConversionReachesSetCustom) {
    writeCalibration({});
    struct Case {
        VisualModeColorParameter input;
        // Nonzero turns the parameters on, and the value itself travels in the upper half of the
        // mode word.
        std::uint16_t visualFlag;
        std::array<float, 7> expected;
    };
    // Brightness becomes (x - 0.5) / 2, so 0 gives -0.25 and 1 gives 0.25. The second value and
    // the three before the temperature become 0.75 + x / 2, so 0.25 gives 0.875. Gamma and
    // temperature pass unchanged.
    const Case cases[] = {
        {{0.5f, 0.5f, 2.2f, 0.5f, 0.5f, 0.5f, 6500}, 1, {0.0f, 1.0f, 2.2f, 1.0f, 1.0f, 1.0f, 6500}},
        {{0.0f, 1.0f, 2.2f, 1.0f, 1.0f, 1.0f, 6500},
         0x8000,
         {-0.25f, 1.25f, 2.2f, 1.25f, 1.25f, 1.25f, 6500}},
        {{1.0f, 0.0f, 1.8f, 0.0f, 0.25f, 0.75f, 9300},
         2,
         {0.25f, 0.75f, 1.8f, 0.75f, 0.875f, 1.125f, 9300}},
    };
    for (const auto& c : cases) {
        gpuRecorder() = {};
        // SetColor takes a pointer to a writable record, so it gets a copy. The table entry then
        // serves to check that the copy was not changed.
        VisualModeColorParameter input = c.input;
        ASSERT_EQ(SetColor(kWeek, kYear, sRGB, L"Model", c.visualFlag, &input), 0);
        const auto custom = gpuRecorder().callsNamed("SetCustom");
        ASSERT_EQ(custom.size(), 1u);
        EXPECT_TRUE(custom[0].hasParams);
        // Exact comparison works because the halves and quarters have exact binary forms and the
        // remaining values are passed through.
        EXPECT_EQ(custom[0].params, c.expected);
        // The flag is widened to unsigned 32 bits before the shift, so 0x8000 gives 0x80000000
        // with the mode in the low bits.
        EXPECT_EQ(custom[0].modeWord, (std::uint32_t{c.visualFlag} << 16) | sRGB);
        EXPECT_TRUE(gpuRecorder().callsNamed("InitialGraphic").empty())
            << "no InitialGraphic when parameters apply";
        EXPECT_EQ(input.brightness, c.input.brightness) << "the caller's record stays";
    }
}

TEST_F(EngineTest, SetColorModeIsSetColorWithoutParameters) {
    writeCalibration({});
    ASSERT_EQ(SetColorMode(kWeek, kYear, sRGB, L"Model"), 0);
    // This is a copy, not a reference, so it survives the reset of the recorder on the next line.
    const auto viaMode = gpuRecorder().calls;
    gpuRecorder() = {};
    // These values are far from neutral, so any use of them despite the zero flag would show in
    // the recorded call.
    VisualModeColorParameter anything{0.9f, 0.1f, 1.5f, 0.2f, 0.3f, 0.4f, 5000};
    ASSERT_EQ(SetColor(kWeek, kYear, sRGB, L"Model", 0, &anything), 0);
    const auto viaColor = gpuRecorder().calls;

    ASSERT_EQ(viaMode.size(), 2u);
    // Without parameters the adapter is initialised first and the correction follows. The order
    // counts, as this is the reverse of the case with parameters, where InitialGraphic must not
    // appear at all.
    EXPECT_EQ(viaMode[0].name, "InitialGraphic");
    EXPECT_EQ(viaMode[1].name, "SetCustom");
    EXPECT_FALSE(viaMode[1].hasParams);
    EXPECT_EQ(viaMode[1].modeWord, sRGB);
    ASSERT_EQ(viaColor.size(), 2u);
    EXPECT_EQ(viaColor[1].matrix, viaMode[1].matrix);
    EXPECT_FALSE(viaColor[1].hasParams);
}

TEST_F(EngineTest, PathTypeMatrixAndGammaFromTheRecord) {
    struct Case {
        // The length decides the type passed to SetCustom: 1024 gives type 1, while 256 and 512
        // give type 2.
        std::uint16_t tableLength;
        // Without parameters the stored matrix is used when this equals the requested mode, and in
        // the rows with 0 and 0xFFFF. An sRGB record asked for AdobeRGB gets a fitted matrix
        // instead.
        std::uint16_t calibratedMode;
        std::uint16_t mode;
        // Parameters force a fitted matrix even where the stored one would have served, as the
        // first two rows show with the same record.
        bool withParameters;
        std::uint8_t type;
        const pinned::Correction* fitted;  // null: the stored matrix
    };
    const Case cases[] = {
        {256, sRGB, sRGB, false, 2, nullptr},
        {256, sRGB, sRGB, true, 2, &pinned::kSrgbAtDaylight6500},
        {256, 0, AdobeRGB, false, 2, nullptr},
        {256, 0, AdobeRGB, true, 2, &pinned::kAdobeRgbAtDaylight6500},
        {1024, sRGB, SmpteC, false, 1, &pinned::kSmpteCAtDaylight6500},
        {1024, 0xFFFF, DciP3D65, false, 1, nullptr},
        {512, sRGB, AdobeRGB, false, 2, &pinned::kAdobeRgbAtDaylight6500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tableLength << " " << c.calibratedMode << " "
                                          << c.mode << " " << c.withParameters);
        RecordFields f;
        f.tableLength = c.tableLength;
        f.calibratedMode = c.calibratedMode;
        // Near identity, with rows that sum to 1, yet unlike the fitted corrections, so the test
        // can tell which matrix was sent.
        f.storedMatrix = {0.9f, 0.05f, 0.05f, 0.02f, 0.96f, 0.02f, 0.01f, 0.01f, 0.98f};
        f.channelOffsets = {0.001f, 0.002f, 0.003f};
        f.panelGamma = {2.1f, 2.2f, 2.3f};
        writeCalibration(f);
        gpuRecorder() = {};
        // These are the neutral settings with 6500 K, so the fitted rows can be compared with the
        // corrections pinned at that daylight white.
        VisualModeColorParameter neutral{0.5f, 0.5f, 2.2f, 0.5f, 0.5f, 0.5f, 6500};
        ASSERT_EQ(SetColor(kWeek, kYear, c.mode, L"M", c.withParameters ? 1 : 0, &neutral), 0);
        const auto custom = gpuRecorder().callsNamed("SetCustom");
        ASSERT_EQ(custom.size(), 1u);
        EXPECT_EQ(custom[0].type, c.type);
        EXPECT_EQ(custom[0].gamma, f.panelGamma);
        if (c.fitted == nullptr) {
            // The recorded array has twelve values. The range stops after the nine of the stored
            // matrix, because the channel offsets follow it.
            EXPECT_TRUE(
                std::equal(f.storedMatrix.begin(), f.storedMatrix.end(), custom[0].matrix.begin()));
        } else {
            EXPECT_TRUE(pinned::matchesCorrection(custom[0].matrix, *c.fitted));
        }
        // The offsets fill positions 9 to 11 whichever matrix was chosen.
        EXPECT_EQ(custom[0].matrix[9], 0.001f);
        EXPECT_EQ(custom[0].matrix[11], 0.003f);
    }
}

TEST_F(EngineTest, FitTemperatureAndModeEightWhite) {
    RecordFields f;
    writeCalibration(f);
    // Returns the matrix by value, so results of several calls can be compared although the
    // recorder is reset for each. If SetCustom was not reached the result is twelve zeros, which
    // fails the comparisons with a pinned correction. It uses EXPECT because ASSERT cannot leave a
    // function that returns a value.
    auto fitted = [&](std::uint16_t mode, std::uint16_t flag, float kelvin) {
        gpuRecorder() = {};
        EngineColorParameter p{0, 1, 2.2f, 1, 1, 1, kelvin};
        EXPECT_EQ(SetColorUI(kWeek, kYear, static_cast<std::uint8_t>(mode), flag, &p), 0);
        const auto custom = gpuRecorder().callsNamed("SetCustom");
        return custom.empty() ? std::array<float, 12>{} : custom[0].matrix;
    };
    const auto at6500 = fitted(sRGB, 1, 6500.0f);
    EXPECT_TRUE(pinned::matchesCorrection(at6500, pinned::kSrgbAtDaylight6500));
    EXPECT_EQ(fitted(sRGB, 1, 6500.9f), at6500) << "the temperature is truncated";
    // One whole kelvin must change the matrix. This shows that the equality above comes from
    // truncation and not from a fit too coarse to notice.
    EXPECT_NE(fitted(sRGB, 1, 6501.0f), at6500);
    EXPECT_EQ(fitted(sRGB, 1, 1000.0f), fitted(sRGB, 1, 4000.0f)) << "clamped to 4000 K";

    // Mode 8 aims at the DCI white without parameters, at the daylight
    // white of the temperature with them.
    EXPECT_TRUE(pinned::matchesCorrection(fitted(DciP3, 1, 6500.0f), pinned::kDciP3AtDaylight6500));
    EngineColorParameter unused{};
    gpuRecorder() = {};
    ASSERT_EQ(SetColorUI(kWeek, kYear, DciP3, 0, &unused), 0);
    // at(0) throws if nothing was recorded, which fails the test instead of reading past the end.
    const auto alone = gpuRecorder().callsNamed("SetCustom").at(0);
    EXPECT_TRUE(pinned::matchesCorrection(alone.matrix, pinned::kDciP3AtDciWhite));
    EXPECT_FALSE(alone.hasParams);
}

TEST_F(EngineTest, UnsupportedModesAndRejectedCorrections) {
    RecordFields f;
    // Two mode bits are supported here, so the cases below can separate a request that is not a
    // single bit from one that names a mode the record lacks.
    f.supportedModes = 0x0003;
    writeCalibration(f);
    EngineColorParameter p{0, 1, 2.2f, 1, 1, 1, 6500};
    EXPECT_EQ(SetColorUI(kWeek, kYear, 0x41, 1, &p), -3) << "two bits";
    // Both bits are supported, and the request is still refused: a mode has to be exactly one bit.
    EXPECT_EQ(SetColorMode(kWeek, kYear, 0x0003, L"M"), -3) << "two supported bits";
    EXPECT_EQ(SetColorMode(kWeek, kYear, DciP3D65, L"M"), -3) << "not supported";
    // The refusal comes before the adapter is given a correction.
    EXPECT_TRUE(gpuRecorder().callsNamed("SetCustom").empty());

    // Zero makes the adapter reject the correction. The status then depends on the table length:
    // -2 with the default length and -1 with 1024, the length that takes type 1.
    gpuRecorder().setCustomResult = 0;
    EXPECT_EQ(SetColorMode(kWeek, kYear, sRGB, L"M"), -2);
    f.tableLength = 1024;
    writeCalibration(f);
    EXPECT_EQ(SetColorMode(kWeek, kYear, sRGB, L"M"), -1);
}

TEST_F(EngineTest, ArithmeticErrorsReachTheCaller) {
    RecordFields f;
    f.supportedModes = 0x40;  // a mode the engine has no colour space for
    f.calibratedMode = sRGB;
    writeCalibration(f);
    // The record was calibrated for sRGB, so this mode needs a fit, and the fit has no target. The
    // exception passes through the exported function to its caller.
    EXPECT_THROW(SetColorMode(kWeek, kYear, 0x40, L"M"), std::logic_error);
    f.calibratedMode = 0;  // the stored matrix serves every mode
    writeCalibration(f);
    EXPECT_EQ(SetColorMode(kWeek, kYear, 0x40, L"M"), 0);
}

// ---- golden fallback ----

struct GoldenCase {
    const char* name;
    // Runs after the old files are removed and writes just what its case needs. The lambdas refer
    // to locals of the test, so the table must not outlive them.
    std::function<void()> prepare;
    std::uint16_t mode;
    // What the adapter answers to ResetGraphic. It matters in the cases that end in the native
    // reset, where 1 leads to status 0 and 0 leads to -99.
    std::uint8_t resetResult;
    std::int32_t status;
    std::vector<std::string> output;  // "@" stands for the golden file's path
};

TEST_F(EngineTest, GoldenFallback) {
    auto golden = [](const std::string& suffix, RecordFields f) {
        writeBeside("Golden_" + suffix + ".bin", buildRecord(f));
    };
    // As a golden file this record is still applied in the first case, so a golden need not match
    // the panel. As the calibration file the same record is turned down.
    RecordFields otherPanel;
    otherPanel.panelWeek = 40;
    otherPanel.panelYear = 20;
    RecordFields srgbOnly;
    // The damaged-record case asks this golden for sRGB and expects 0x10302, not the 0x10002 of a
    // golden that was applied.
    srgbOnly.supportedModes = 0x01;
    const std::string goldenPath = besideExecutable("Golden_Model.bin");
    // The last line printed is the status in decimal: 0x1010002 appears as 16842754. A missing
    // calibration file and one of another panel both lead to the golden, but with different
    // statuses, so the status also tells why the fallback was taken.
    const GoldenCase cases[] = {
        {"no calibration file, golden applied",
         [&] { golden("Model", otherPanel); },
         sRGB,
         1,
         0x1010002,
         {"Try to use golden", "Read golden file form @...", "Return : 16842754"}},
        {"damaged record, golden without the mode",
         [&] {
             auto bad = buildRecord({});
             // One flipped bit keeps the size and is enough for the record to be rejected.
             bad[28] ^= 1;
             writeBeside("DisplayColorProfile.bin", bad);
             golden("Model", srgbOnly);
         },
         sRGB,
         1,
         0x10302,
         {"Try to use golden", "Read golden file form @...", "Return : 66306"}},
        {"record of another panel, golden applied",
         [&] {
             writeCalibration(otherPanel);
             golden("Model", {});
         },
         sRGB,
         1,
         0x10002,
         {"Try to use golden", "Read golden file form @...", "Return : 65538"}},
        {"empty calibration file",
         [&] {
             writeBeside("DisplayColorProfile.bin", {});
             golden("Model", {});
         },
         Rec709,
         1,
         0x2010010,
         {"Try to use golden", "Read golden file form @...", "Return : 33619984"}},
        {"no golden, native reset succeeds",
         [] {},
         sRGB,
         1,
         0,
         {"Try to use golden", "Golden not exist, using native...", "Return : 0"}},
        {"no golden, native reset fails",
         [] {},
         sRGB,
         0,
         -99,
         {"Try to use golden", "Golden not exist, using native...", "Return : -99"}},
        {"damaged golden",
         [&] {
             auto bad = buildRecord({});
             bad[0] ^= 1;
             writeBeside("Golden_Model.bin", bad);
         },
         sRGB,
         1,
         0,
         {"Try to use golden", "Read golden file form @...",
          "Golden file incorrect, using native...", "Return : 0"}},
        {"empty golden",
         [&] { writeBeside("Golden_Model.bin", {}); },
         sRGB,
         1,
         0,
         {"Try to use golden", "Read golden file form @...", "0 byte Golden, using native...",
          "Return : 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeRecordFiles();
        c.prepare();
        gpuRecorder() = {};
        // Has to follow the reset of the recorder, which would otherwise put the default result
        // back.
        gpuRecorder().resetGraphicResult = c.resetResult;
        ::testing::internal::CaptureStdout();
        const std::int32_t status = SetColorMode(kWeek, kYear, c.mode, L"Model");
        const auto output = linesOf(::testing::internal::GetCapturedStdout());
        EXPECT_EQ(status, c.status);
        std::vector<std::string> expected = c.output;
        for (auto& line : expected) {
            // Replaces the first @ of a line. The path is known only at run time, because it
            // depends on where the test program lies.
            if (const auto at = line.find('@'); at != std::string::npos) {
                line.replace(at, 1, goldenPath);
            }
        }
        EXPECT_EQ(output, expected);
    }
}

TEST_F(EngineTest, NativeResetDisablesProfilesThenResets) {
    // Per-user profiles are switched on first, so that finding them off at the end proves the
    // native reset did it.
    ASSERT_EQ(vexa::wcs::setUsePerUserProfiles(L"MONITOR\\AUOB3ED\\card0-eDP-1",
                                               vexa::wcs::CLASS_MONITOR, true),
              0u);
    gpuRecorder().resetGraphicResult = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SetColorMode(kWeek, kYear, sRGB, L"Nothing"), 0);
    ::testing::internal::GetCapturedStdout();
    const auto& calls = gpuRecorder().calls;
    ASSERT_EQ(calls.size(), 2u);
    // The attempt starts with InitialGraphic before the record is known to be missing. With no
    // golden either, SetCustom is left out and ResetGraphic comes last.
    EXPECT_EQ(calls[0].name, "InitialGraphic");
    EXPECT_EQ(calls[1].name, "ResetGraphic");
    EXPECT_EQ(calls[1].type, 0);
    vexa::wcs::DeviceColorState state;
    ASSERT_EQ(vexa::wcs::queryDeviceColorState(0, L"MONITOR\\AUOB3ED\\card0-eDP-1", state), 0u);
    EXPECT_FALSE(state.usePerUserProfiles);
}

// The record is kept between calls once its last change is settled; a
// rewrite in place, of the same size and straight after a call, is still
// what the next call reads.
TEST_F(EngineTest, ARecordRewrittenBetweenCallsIsReadAtTheNextCall) {
    writeCalibration({});
    // Longer than a step of any file system's times.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(SetColorMode(kWeek, kYear, sRGB, L"Model"), 0);
    // With the record settled, this second call may be served from the kept copy, which the
    // rewrite below must then invalidate.
    ASSERT_EQ(SetColorMode(kWeek, kYear, sRGB, L"Model"), 0);
    auto damaged = buildRecord({});
    // The size stays the same, so a check of the file size alone would miss the change.
    damaged[28] ^= 1;
    writeBeside("DisplayColorProfile.bin", damaged);
    gpuRecorder() = {};
    ::testing::internal::CaptureStdout();
    SetColorMode(kWeek, kYear, sRGB, L"Model");
    const auto output = linesOf(::testing::internal::GetCapturedStdout());
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.front(), "Try to use golden");
    EXPECT_TRUE(gpuRecorder().callsNamed("SetCustom").empty());

    // Restores a good record straight after a call. The rejection must not be kept any more than
    // the earlier good record was.
    writeCalibration({});
    gpuRecorder() = {};
    EXPECT_EQ(SetColorMode(kWeek, kYear, sRGB, L"Model"), 0);
    EXPECT_EQ(gpuRecorder().callsNamed("SetCustom").size(), 1u);
}

TEST_F(EngineTest, GoldenFileNames) {
    // There is no calibration file in this test, so the calls below go to the golden search and
    // the status shows whether a file was found.
    writeBeside("Golden_.bin", buildRecord({}));
    writeBeside("Golden_XA.bin", buildRecord({}));
    EngineColorParameter p{};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SetColorUI(kWeek, kYear, sRGB, 0, &p), 0x1010002) << "SetColorUI: Golden_.bin";
    // The character is cut to its low byte: 0x0141 becomes 0x41, which is 'A', so the name leads
    // to Golden_XA.bin.
    EXPECT_EQ(SetColorMode(kWeek, kYear, sRGB, L"X\u0141"), 0x1010002) << "U+0141 gives 'A'";
    // Names that could lead out of the program's folder count as no golden file.
    fs::create_directories(besideExecutable("Golden_sub"));
    // The file really exists at that path, so the 0 of the native reset can only come from
    // refusing the name.
    writeBeside("Golden_sub/x.bin", buildRecord({}));
    EXPECT_EQ(SetColorMode(kWeek, kYear, sRGB, L"sub/x"), 0);
    // With the NUL the name would be cut to an existing "Golden_XA".
    writeBeside("Golden_XA", buildRecord({}));
    // The explicit length of 3 keeps the NUL inside the string. Built from the literal alone, the
    // name would end at XA and find the golden above.
    EXPECT_EQ(SetColorMode(kWeek, kYear, sRGB, std::wstring(L"XA\0", 3)), 0);
    ::testing::internal::GetCapturedStdout();
}

TEST_F(EngineTest, AFifoInPlaceOfTheRecordIsNotWaitedFor) {
    // Opening a FIFO for reading normally blocks until a writer appears. None does here, so an
    // engine that waited would hang the test.
    ASSERT_EQ(::mkfifo(besideExecutable("DisplayColorProfile.bin").c_str(), 0600), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SetColorMode(kWeek, kYear, sRGB, L"None"), 0) << "unreadable: native reset";
    const auto output = linesOf(::testing::internal::GetCapturedStdout());
    ASSERT_FALSE(output.empty());
    // A record that is present but unreadable starts with this line, where a missing one starts
    // with "Try to use golden".
    EXPECT_EQ(output.front(), "QQQQQQ");
}

TEST_F(EngineTest, ResetAndAdd) {
    gpuRecorder().resetGraphicResult = 0;
    // Reset hands back the adapter's own result, unlike the native fallback of SetColorMode, which
    // turns 1 into 0 and 0 into -99.
    EXPECT_EQ(Reset(), 0);
    gpuRecorder().resetGraphicResult = 1;
    EXPECT_EQ(Reset(), 1);
    EXPECT_EQ(gpuRecorder().callsNamed("ResetGraphic").back().type, 0);
    // The sum wraps to the smallest 32-bit value. It is written as a subtraction because
    // 2147483648 does not fit an int literal.
    EXPECT_EQ(ADD(2147483647, 1), -2147483647 - 1);
    EXPECT_EQ(ADD(-5, 3), -2);
}

// ---- colour management and ICC profiles ----

TEST_F(EngineTest, EnableWcsSwitchesManagementOnOnce) {
    ::testing::internal::CaptureStdout();
    // The first call finds management off, says so and switches it on. The state belongs to the
    // simulated system, so it starts off again in the next test.
    EXPECT_EQ(EnableWCS(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Calibration Management not enable\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(EnableWCS(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "already on";
}

TEST_F(EngineTest, SystemErrorReport) {
    ::testing::internal::CaptureStdout();
    reportSystemError(5);
    // The system's message brings its own \r\n, and the report adds a further newline before the
    // code in hexadecimal.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error Message : Access is denied.\r\n\nError Code : 0x5\n");
}

TEST_F(EngineTest, DisableIccWithoutAMonitorFails) {
    // Without this tree no display can be found. The error shown is 87, printed as 0x57.
    fs::remove_all(root_.path() / "sys");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DisableICC(), -4);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error Message : The parameter is incorrect.\r\n\nError Code : 0x57\n");
}

TEST_F(EngineTest, EnableIccRefusesUnusableRecordsAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::int32_t result;
    };
    RecordFields otherPanel;
    otherPanel.panelYear = 31;
    const Case cases[] = {
        {"no file", [] {}, -1},
        {"empty file", [] { writeBeside("DisplayColorProfile.bin", {}); }, -2},
        {"another panel", [&] { writeCalibration(otherPanel); }, -3},
        {"damaged",
         [] {
             auto bad = buildRecord({});
             // Swapping two bytes leaves their sum unchanged, so a plain byte sum would not notice
             // this damage.
             std::swap(bad[28], bad[29]);
             writeBeside("DisplayColorProfile.bin", bad);
         },
         -4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeRecordFiles();
        c.prepare();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(EnableICC(kWeek, kYear, sRGB, ""), c.result);
        ::testing::internal::GetCapturedStdout();
        // The root is new and no case here succeeds, so a colour folder that exists at all means
        // something was written. Unlike SetColorMode, EnableICC has no golden to fall back on.
        EXPECT_FALSE(fs::exists(vexa::wcs::colorDirectory()));
    }
}

TEST_F(EngineTest, EnableIccCreatesAndAssociatesTheProfile) {
    writeCalibration({});
    ::testing::internal::CaptureStdout();
    // Association needs calibration management on. Without this step the profile would be written
    // but the switch would fail with -4.
    ASSERT_EQ(EnableWCS(), 0);
    ::testing::internal::GetCapturedStdout();

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(EnableICC(kWeek, kYear, sRGB, ""), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Enter icc function\nCreate icc profile...Success!\n"
              "Switching color profile...Success!\n" +
                  std::string(kNoColordLine));
    const std::string file = vexa::wcs::colorDirectory() + "/Vexa Color Profile_sRGB.icc";
    EXPECT_TRUE(fs::is_regular_file(file));

    vexa::wcs::DeviceColorState state;
    ASSERT_EQ(vexa::wcs::queryDeviceColorState(0, L"MONITOR\\AUOB3ED\\card0-eDP-1", state), 0u);
    EXPECT_EQ(state.defaultProfile, L"Vexa Color Profile_sRGB.icc");
    EXPECT_TRUE(state.usePerUserProfiles);
}

TEST_F(EngineTest, EnableIccReportsWhatFailed) {
    writeCalibration({});
    // Calibration management is still off.
    ::testing::internal::CaptureStdout();
    // EnableICC still returns 0 when the association fails; the failure shows in the printed text
    // alone.
    EXPECT_EQ(EnableICC(kWeek, kYear, Rec709, "Panel"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Enter icc function\nCreate icc profile...Success!\n"
              "Switching color profile...Calibration Management not enable\n"
              "Failed... return code : -4\n");
    // The mode's name ends in a dot of its own, so the file name has two before icc.
    EXPECT_TRUE(fs::is_regular_file(vexa::wcs::colorDirectory() + "/Panel_Rec 709..icc"));

    // A name that would choose another folder is not written, and the
    // association that follows fails on it.
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(EnableWCS(), 0);
    EXPECT_EQ(EnableICC(kWeek, kYear, sRGB, "../escape"), 0);
    const auto output = linesOf(::testing::internal::GetCapturedStdout());
    // The capture includes the line printed by EnableWCS, so the profile's line is at index 2. The
    // size is checked before that index is used.
    ASSERT_GE(output.size(), 4u);
    EXPECT_EQ(output[2], "Create icc profile...Failed...");
    EXPECT_EQ(output.back(), "Failed... return code : -6");
    // Looks in the parent of the colour folder, which is where the name with ../ would have
    // landed.
    EXPECT_FALSE(
        fs::exists(fs::path(vexa::wcs::colorDirectory()).parent_path() / "escape_sRGB.icc"));
}

TEST_F(EngineTest, AssociationSearchesAdapterByAdapter) {
    vexa::fixtures::SimulatedMachine machine(root_.path());
    // Clears the display that SetUp made, so that the panel can move to the second card.
    fs::remove_all(root_.path() / "sys");
    vexa::fixtures::EdidFields external;
    // A different identity keeps the external display on the first card from being taken for the
    // panel.
    external.panelIdBytes = {0x4D, 0x10, 0x1A, 0x14};
    machine.addCard(0, "i915");
    machine.addConnector(0, "DP-1", true, vexa::fixtures::buildEdid(external));
    machine.addCard(1, "nvidia");
    machine.addConnector(1, "eDP-1", true, vexa::fixtures::buildEdid({}));
    writeCalibration({});
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(EnableWCS(), 0);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(EnableICC(kWeek, kYear, sRGB, "P"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Enter icc function\nCreate icc profile...Success!\n"
              "Switching color profile...\nSuccess!\n" +
                  std::string(kNoColordLine))
        << "one empty line after the adapter without the panel";
    vexa::wcs::DeviceColorState state;
    ASSERT_EQ(vexa::wcs::queryDeviceColorState(0, L"MONITOR\\AUOB3ED\\card1-eDP-1", state), 0u);
    EXPECT_EQ(state.defaultProfile, L"P_sRGB.icc");
}

TEST(ProfileIdentifierTest, LeadingNumberAsA32BitStrtoul) {
    struct Case {
        const char* name;
        std::uint32_t id;
    };
    // The base follows the prefix: 0x1F is 31 and octal 017 is 15. Too large a number saturates at
    // 32 bits, even where unsigned long is wider, and -5 wraps to 2^32 - 5. A space after the sign
    // leaves no digits and gives 0.
    for (const Case c :
         {Case{"12abc", 12}, Case{"Vexa Color Profile_sRGB.icc", 0}, Case{"0x1F_panel", 31},
          Case{"017x", 15}, Case{"  42", 42}, Case{"99999999999x", 0xFFFFFFFFu},
          Case{"-5a", 0xFFFFFFFBu}, Case{"- 5", 0}, Case{"", 0}}) {
        EXPECT_EQ(profileIdentifier(c.name), c.id) << c.name;
    }
}

TEST(IccCreationTest, NamesGammaAndPrimaries) {
    struct NameCase {
        std::uint8_t mode;
        const char* profileName;
        const char* association;
    };
    for (const NameCase c :
         {NameCase{sRGB, "", "Vexa Color Profile_sRGB.icc"},
          NameCase{Rec709, "P", "P_Rec 709..icc"}, NameCase{DciP3D65, "P", "P_DCI-P3.icc"},
          NameCase{DciP3, "P", "P_DCI-P3.icc"}, NameCase{SmpteC, "P", "P_SMPTE-C.icc"},
          NameCase{AdobeRGB, "P", "P_AdobeRGB.icc"}, NameCase{0x40, "P", "P_AdobeRGB.icc"}}) {
        // DciP3D65 and DciP3 share one name, so with the same prefix they name the same file. Mode
        // 0x40, which has no name of its own, falls to AdobeRGB.
        const auto names = iccProfileNames(c.mode, c.profileName);
        EXPECT_EQ(names.associationName, c.association);
        EXPECT_EQ(names.filePath, vexa::wcs::colorDirectory() + "/" + c.association);
    }
    EXPECT_EQ(iccProfileGamma(DciP3), (std::array<float, 3>{2.6f, 2.6f, 2.6f}));
    EXPECT_EQ(iccProfileGamma(DciP3D65), (std::array<float, 3>{2.2f, 2.2f, 2.2f}));

    RecordFields f;
    f.calibratedMode = AdobeRGB;
    // Four XYZ triples, white first and blue last. They are returned unchanged when the profile is
    // for the record's calibrated mode.
    f.profilePrimaries = {0.95f, 1.0f, 1.09f, 0.6f,  0.3f,  0.03f,
                          0.2f,  0.7f, 0.1f,  0.15f, 0.06f, 0.8f};
    const auto bytes = buildRecord(f);
    const CalibrationRecord record(bytes);
    const AbsolutePrimaries own = iccProfilePrimaries(record, AdobeRGB);
    EXPECT_EQ(own.white, (Xyz{0.95f, 1.0f, 1.09f}));
    EXPECT_EQ(own.blue, (Xyz{0.15f, 0.06f, 0.8f}));

    const AbsolutePrimaries dci = iccProfilePrimaries(record, DciP3);
    // The Y of the white patch, which leads the measured values. For a mode other than the
    // calibrated one it scales the target's relative values to the panel's luminance.
    const float luminance = f.measuredPatches[1];
    EXPECT_FLOAT_EQ(dci.white[0] / dci.white[1], 0.314f / 0.351f) << "DCI white";
    EXPECT_FLOAT_EQ(dci.white[1], luminance);
    const Matrix target = targetRgbToXyz(DciP3, 6300);
    // Row 1 is Y and column 1 is green, so this is the green share of the white luminance in the
    // target space, not the measured green.
    EXPECT_FLOAT_EQ(dci.green[1], luminance * target(1, 1));
}

// The record writer's default record is one consistent panel: its stored
// profile primaries are absolute like its measured patches, so the profile of
// its calibrated mode claims the same 300 cd/m2 white as the computed ones.
TEST_F(EngineTest, DefaultRecordDescribesOneAbsolutePanel) {
    const auto bytes = buildRecord({});
    const CalibrationRecord record(bytes);
    ASSERT_EQ(record.calibratedMode(), sRGB);
    const AbsolutePrimaries stored = iccProfilePrimaries(record, sRGB);
    // Divided by the luminance of 300 these are the familiar sRGB values: 285.15 / 300 = 0.9505
    // for white X and 63.78 / 300 = 0.2126 for red Y.
    EXPECT_EQ(stored.white, (Xyz{285.15f, 300.0f, 326.7f}));
    EXPECT_EQ(stored.red, (Xyz{123.72f, 63.78f, 5.79f}));
    // Rec709 has the primaries and white of sRGB but is not the calibrated mode. It therefore
    // takes the computed path and can be held against the stored values.
    const AbsolutePrimaries computed = iccProfilePrimaries(record, Rec709);
    EXPECT_FLOAT_EQ(computed.white[1], 300.0f);
    for (int i = 0; i < 3; ++i) {
        // The tolerance is absolute, in the same units as the 300 of white. It leaves room for
        // rounding in the stored figures but not for primaries stored relative to 1.
        EXPECT_NEAR(stored.white[i], computed.white[i], 0.5f) << i;
        EXPECT_NEAR(stored.red[i], computed.red[i], 0.5f) << i;
        EXPECT_NEAR(stored.green[i], computed.green[i], 0.5f) << i;
        EXPECT_NEAR(stored.blue[i], computed.blue[i], 0.5f) << i;
    }
}

}  // namespace
}  // namespace vexhue
