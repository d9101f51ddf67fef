// The exports on the NVIDIA path, byte for byte, through the real NVAPI loader
// and the recording double of the NVAPI library, inside a temporary system
// root. Tests that rely on the state a process starts with (the loader never
// initialised, display identifier 0) run in a fresh process of their own.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "block_bytes.h"
#include "comtest/com_test_support.h"
#include "nvapitest/nvapi_test_support.h"
#include "recording_control_object.h"
#include "temporary_folder.h"
#include "vexgpu.h"

// While set, the graphics adapter's tables cannot be allocated: this
// definition interposes on the standard library's for every module of the
// test process. Allocations of the size of a data block or working table fail.
bool failTableAllocation = false;

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    // Smaller requests still succeed while the flag is set, so the failure is aimed at the large
    // tables and not at small buffers.
    if (failTableAllocation && size >= 1024) {
        return nullptr;
    }
    try {
        // The memory comes from the ordinary array new, so the usual delete[] can release it. This
        // function is noexcept, so the exception must be turned into a null pointer here.
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using vexa::nvapitest::freshTestProcess;

// The identifier that calls carry once InitialGraphic has found the panel; before that the exports
// that do not initialise send 0.
constexpr std::uint32_t panelDisplayId = 0x80061080;
// Three rows of three coefficients followed by three channel offsets, the layout of every 12-float
// matrix in these tests.
constexpr float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

float level(int i) {
    return static_cast<float>(i) / 1023.0f;
}

// The sRGB decoding, written out independently of the library.
float srgb(float x) {
    // The test against the threshold and the sum are done in double, but the quotient is narrowed
    // to float before the power. Tables are compared exactly, so changing either width here could
    // make them differ in the last bit.
    if (static_cast<double>(x) <= 0.03928) {
        return x / 12.92f;
    }
    return std::pow(static_cast<float>((static_cast<double>(x) + 0.055) / 1.0549999475479126),
                    2.4f);
}

float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

class NvidiaExports : public ::testing::Test {
  protected:
    void SetUp() override {
        // The library must be in the temporary root before a test calls an export, because that
        // call may be the one that loads it.
        vexa::nvapitest::installNvapiLibrary(root.path(), RECORDING_NVAPI_PATH);
        // The recorder belongs to the loaded library and outlives the fixture, so it is reset for
        // each test; otherwise calls and statuses from the previous test would be counted here.
        nv = &vexa::nvapitest::recordingNvapi(RECORDING_NVAPI_PATH);
        *nv = RecordingNvapi{};
        failTableAllocation = false;
    }

    // The one colour call the operation made.
    const RecordedColorCall& onlyCall() const {
        // EXPECT does not stop the test, so with no recorded call the code goes on to return a
        // zero-filled stand-by of the usual sizes, which callers can index. The returned reference
        // points into colorCalls: do not use it after the list is cleared or another call is made.
        EXPECT_EQ(nv->colorCalls.size(), 1u);
        if (nv->colorCalls.empty()) {
            static const RecordedColorCall none{0, Bytes(176), std::vector<float>(3072),
                                                std::vector<float>(3072), false};
            return none;
        }
        return nv->colorCalls.back();
    }

    // Checks every entry of a table against expected(channel, entry).
    static void expectTable(const std::vector<float>& table,
                            const std::function<float(int, int)>& expected) {
        // Tables are interleaved, 1024 entries of three channels: channel 1 of entry 514 is at 3 x
        // 514 + 1 = 1543. The size is asserted first because the loop indexes without a check.
        ASSERT_EQ(table.size(), 3072u);
        for (int i = 0; i < 1024; ++i) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(table[3 * i + c], expected(c, i)) << "channel " << c << " entry " << i;
            }
        }
    }

    // Lists the identifiers in call order, one for each attempt, so its length shows whether an
    // operation retried.
    std::vector<std::uint32_t> displayIdsSent() const {
        std::vector<std::uint32_t> ids;
        for (const auto& call : nv->colorCalls) {
            ids.push_back(call.displayId);
        }
        return ids;
    }

    vexa::testsupport::TemporarySystemRoot root;
    RecordingNvapi* nv = nullptr;
};

// ---- the colour block -------------------------------------------------------------

TEST_F(NvidiaExports, BlockLayoutCarriesTheMatrixAndOneDataBlock) {
    ASSERT_EQ(InitialGraphic(), 1);
    const float m[12] = {0.9f, 0.1f, 0.0f, 0.05f, 0.8f, 0.15f, 0.0f, 0.2f, 0.7f, 0.3f, 0.2f, 0.1f};
    const float gammas[3] = {2.2f, 2.2f, 2.2f};
    ASSERT_EQ(SetCustom(1, m, gammas, 1, nullptr), 1);

    const RecordedColorCall& call = onlyCall();
    const Bytes& b = call.block;
    ASSERT_EQ(b.size(), 176u);
    EXPECT_EQ(call.displayId, panelDisplayId);
    // The low half, 0xB0, is 176, the size of the block, and the high half is 3: NVAPI structures
    // carry their size and version in one word this way.
    EXPECT_EQ(u32At(b, 0), 0x000300B0u);
    EXPECT_EQ(u32At(b, 4), 2u);
    EXPECT_EQ(u32At(b, 8), 2u);
    EXPECT_EQ(u32At(b, 72), 1u);
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) {
            // Each row takes 16 bytes, three coefficients and a zero fourth column. Row 2, column
            // 1 is at 76 + 32 + 4 = 112 and holds m[7]. The offsets m[9] to m[11] have no place
            // here; they go into the output table.
            EXPECT_EQ(f32At(b, 76 + 16 * r + 4 * col), m[3 * r + col]) << r << "," << col;
        }
        EXPECT_EQ(u32At(b, 76 + 16 * r + 12), 0u) << "fourth column of row " << r;
    }
    EXPECT_TRUE(call.tablesInDataBlock);
    // Two tables of 3072 floats at 4 bytes each: 2 x 3072 x 4 = 24576.
    EXPECT_EQ(u32At(b, 152), 24576u);
    // These ranges are what the fields checked above leave over, and they must be zero. Bytes 128
    // to 151 are not compared here.
    for (const auto& [from, to] : {std::pair{12, 72}, std::pair{124, 128}, std::pair{156, 176}}) {
        for (int at = from; at < to; ++at) {
            EXPECT_EQ(b[at], 0) << "byte " << at;
        }
    }
}

TEST_F(NvidiaExports, InputCurveFollowsTheModeCode) {
    struct Case {
        std::uint8_t code;
        std::function<float(float)> curve;
    };
    const auto power = [](float g) { return [g](float x) { return std::pow(x, g); }; };
    for (const Case& c :
         {Case{1, power(2.2f)}, Case{2, srgb}, Case{4, power(2.2f)}, Case{8, power(2.6f)},
          Case{16, power(2.4f)}, Case{32, power(2.2f)}, Case{64, [](float x) { return x; }}}) {
        // onlyCall expects exactly one recorded call, so the one from the previous code has to go
        // first.
        nv->colorCalls.clear();
        ASSERT_EQ(SetGraphic(1, identity, 2.2f, 2.2f, 2.2f, c.code), 1);
        SCOPED_TRACE(testing::Message() << "code " << int{c.code});
        expectTable(onlyCall().input, [&](int, int i) { return c.curve(level(i)); });
    }
}

TEST_F(NvidiaExports, HighModeBitsUseTheRecordGammaAsPlainExponent) {
    const float gammas[3] = {2.2f, 2.2f, 2.2f};
    // Entry 2 is the exponent under test. The offset of 0 and the scales of 1 around it leave the
    // output unchanged.
    float record[7] = {0.0f, 1.0f, 1.7f, 1.0f, 1.0f, 1.0f, 6500.0f};
    ASSERT_EQ(SetCustom(1, identity, gammas, 0x00010002, record), 1);  // sRGB code ignored
    expectTable(onlyCall().input, [](int, int i) { return std::pow(level(i), 1.7f); });
}

TEST_F(NvidiaExports, SetCustomOutputIsClampedToTheUnitRange) {
    const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.0f, 0.3f, -0.2f};
    const float gammas[3] = {2.2f, 1.8f, 2.4f};
    const float record[7] = {-0.1f, 1.0f, 2.2f, 1.0f, 1.2f, 0.9f, 5000.0f};
    const float before[7] = {-0.1f, 1.0f, 2.2f, 1.0f, 1.2f, 0.9f, 5000.0f};
    // The export takes a pointer to non-const, hence the cast. The copy in before shows that the
    // record comes back bit for bit the same.
    ASSERT_EQ(SetCustom(1, m, gammas, 1, const_cast<float*>(record)), 1);
    const auto& out = onlyCall().output;
    expectTable(out, [&](int c, int i) {
        const float v = std::pow(level(i), 1.0f / gammas[c]) + m[9 + c];
        // The order matters: the channel offset is added before the two scales, and the record's
        // own offset comes after them. Green at the top is (1 + 0.3) x 1 x 1.2 - 0.1 = 1.46 before
        // clamping.
        return clamp01(v * record[1] * record[3 + c] + record[0]);
    });
    EXPECT_EQ(out[0], 0.0f);             // red at level 0: -0.1 before clamping
    EXPECT_EQ(out[2], 0.0f);             // blue: -0.2 offset, -0.28 before clamping
    EXPECT_EQ(out[3 * 1023 + 1], 1.0f);  // green: (1 + 0.3) x 1.2 - 0.1, limited to 1
    EXPECT_EQ(std::memcmp(record, before, sizeof record), 0) << "the record is only read";
}

TEST_F(NvidiaExports, ModifyGraphicRaisesNegativesButDoesNotLimitAbove) {
    const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, -0.5f, 0.0f};
    // The first exponent shapes the input table directly. The other three belong to the output
    // channels and are used as reciprocals, so blue with 0.5 is squared.
    const float exps[4] = {1.6f, 2.2f, 1.0f, 0.5f};
    ASSERT_EQ(ModifyGraphic(1, m, exps), 1);
    const RecordedColorCall& call = onlyCall();
    expectTable(call.input, [](int, int i) { return std::pow(level(i), 1.6f); });
    expectTable(call.output, [&](int c, int i) {
        const float v = std::pow(level(i), 1.0f / exps[1 + c]) + m[9 + c];
        return v < 0.0f ? 0.0f : v;
    });
    EXPECT_EQ(call.output[3 * 1023 + 0], 1.5f);  // red reaches 1.5
    EXPECT_EQ(call.output[3 * 0 + 1], 0.0f);     // green starts at -0.5, raised to 0
}

TEST_F(NvidiaExports, SetColorTestHalvesGreen) {
    // A failing status must reach the caller as 0. The checks below read the last recorded call,
    // the one that succeeded.
    nv->colorStatus = -1;
    EXPECT_EQ(SetColorTest(1), 0);
    nv->colorStatus = 0;
    EXPECT_EQ(SetColorTest(1), 1);
    const Bytes& b = nv->colorCalls.back().block;
    const float expected[3][4] = {{1, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}};
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 4; ++col) {
            // Green's 0.5 is at row 1, column 1, byte 76 + 16 + 4 = 96.
            EXPECT_EQ(f32At(b, 76 + 16 * r + 4 * col), expected[r][col]);
        }
    }
    expectTable(nv->colorCalls.back().output,
                [](int, int i) { return clamp01(std::pow(level(i), 1.0f / 2.2f)); });
}

// ---- display identifier and the re-initialisation retry --------------------------

TEST_F(NvidiaExports, IntelFirstLeavesTheDisplayIdentifierAtZero) {
    // The identifier must still be 0, and an InitialGraphic call from another test in the same
    // process would have set it.
    if (!freshTestProcess()) {
        return;
    }
    // With this control registered, InitialGraphic settles on Intel and returns 2 before NVAPI is
    // initialised, so nothing looks up the panel's identifier.
    vexa::comtest::registerInprocServer("IgfxExt.CUIExternal", CLSID_RecordingControl,
                                        RECORDING_DOUBLE_PATH);
    ASSERT_EQ(InitialGraphic(), 2);
    EXPECT_EQ(nv->initializeCalls, 0);
    const float gammas[3] = {2.2f, 2.2f, 2.2f};
    // The status is -5 because -4 would start the re-initialisation and change the identifier.
    nv->colorStatus = -5;
    EXPECT_EQ(SetCustom(1, identity, gammas, 1, nullptr), 0);
    nv->colorStatus = 0;
    EXPECT_EQ(SetCustom(1, identity, gammas, 1, nullptr), 1);
    EXPECT_EQ(displayIdsSent(), (std::vector<std::uint32_t>{0, 0}));
}

struct RetryCase {
    // The name becomes part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    std::function<int()> operation;
    std::vector<NvStatus> statuses;  // the colour calls' answers in turn
    NvStatus initializeStatus;
    int result;
    // The identifier of each attempt in order. Two entries mean that the operation initialised
    // NVAPI again and sent once more.
    std::vector<std::uint32_t> idsSent;
};

// GoogleTest finds this overload through the type's namespace and prints the name in place of the
// raw bytes of the structure.
void PrintTo(const RetryCase& c, std::ostream* out) {
    *out << c.name;
}

class NvidiaRetry : public NvidiaExports, public ::testing::WithParamInterface<RetryCase> {};

const float retryGammas[3] = {2.2f, 2.2f, 2.2f};
// Level 0 with response 0 and level 255 with response 1: the shortest list that is accepted. It is
// not const because SetGraphicLUT takes a pointer to non-const.
std::vector<float> linearPoints = {0, 0, 0, 0, 255, 1, 1, 1};

// This and the next three functions fix the arguments, so that RetryCase can hold each export as a
// call without parameters.
int setCustom() {
    return SetCustom(1, identity, retryGammas, 1, nullptr);
}
int setGraphic() {
    return SetGraphic(1, identity, 2.2f, 2.2f, 2.2f, 2);
}
int modifyGraphic() {
    const float exps[4] = {1, 2.2f, 2.2f, 2.2f};
    return ModifyGraphic(1, identity, exps);
}
int setGraphicLut() {
    float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    return SetGraphicLUT(1, m, linearPoints.data(), 2, 1);
}

const std::uint32_t id = panelDisplayId;
// Status -4 is the one that leads to a retry. In the first case, the call with identifier 0 gets
// -4, initialisation succeeds, and the second call goes out with the panel's identifier and gets
// 0. If initialisation fails, or the status is -5, there is no second call. ModifyGraphic and
// SetGraphicLUT give up after -4 as well.
INSTANTIATE_TEST_SUITE_P(
    StartingFromZero, NvidiaRetry,
    ::testing::Values(
        RetryCase{"SetCustomRetriesOnce", setCustom, {-4, 0}, 0, 1, {0, id}},
        RetryCase{"SetCustomRetryFails", setCustom, {-4, -4}, 0, 0, {0, id}},
        RetryCase{"SetCustomInitialisationFails", setCustom, {-4}, -1, 0, {0}},
        RetryCase{"SetCustomOtherStatusFails", setCustom, {-5}, 0, 0, {0}},
        RetryCase{"SetGraphicRetriesOnce", setGraphic, {-4, 0}, 0, 1, {0, id}},
        RetryCase{
            "SetColorTestRetriesOnce", [] { return int{SetColorTest(1)}; }, {-4, 0}, 0, 1, {0, id}},
        RetryCase{"ModifyGraphicDoesNotRetry", modifyGraphic, {-4, 0}, 0, 0, {0}},
        RetryCase{"SetGraphicLutDoesNotRetry", setGraphicLut, {-4, 0}, 0, 0, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(NvidiaRetry, FromDisplayIdentifierZero) {
    // Each case starts from identifier 0, and a retry in an earlier case would already have
    // replaced it in a shared process.
    if (!freshTestProcess()) {
        return;
    }
    const RetryCase& c = GetParam();
    nv->colorStatuses = c.statuses;
    nv->initializeStatus = c.initializeStatus;
    EXPECT_EQ(c.operation(), c.result);
    EXPECT_EQ(displayIdsSent(), c.idsSent);
    // A retry must carry the same curves as the first attempt; just the identifier changes.
    if (c.idsSent.size() == 2) {
        // The block was built again the same way.
        EXPECT_EQ(nv->colorCalls[0].input, nv->colorCalls[1].input);
        EXPECT_EQ(nv->colorCalls[0].output, nv->colorCalls[1].output);
    }
    // What the next call sends shows where nvDisplayId was left.
    nv->colorStatuses.clear();
    nv->colorCalls.clear();
    // ModifyGraphic suits this probe because it sends the stored identifier and does not retry.
    // The identifier found by a retry is kept even when that retry failed; without one it is still
    // 0.
    modifyGraphic();
    EXPECT_EQ(displayIdsSent(), std::vector<std::uint32_t>{c.idsSent.back()});
}

// ---- resets and a missing NVAPI ------------------------------------------------------

TEST_F(NvidiaExports, ResetsSendTheLinearIdentityBlockToThePanel) {
    if (!freshTestProcess()) {
        return;
    }
    // NVAPI that cannot be initialised: nothing is sent.
    nv->initializeStatus = -1;
    // The loader must not have been initialised earlier in the process, or the failing status set
    // above would have no effect.
    EXPECT_EQ(ResetGraphic(1), 0);
    EXPECT_EQ(ResetGraphic(0), 0);
    EXPECT_EQ(InitialGraphic(), 255);
    EXPECT_TRUE(nv->colorCalls.empty());

    struct Case {
        NvStatus status;
        int typeOne, automatic;
    };
    nv->initializeStatus = 0;
    // Type 1 reports success once the call has been made, whatever status comes back, while type 0
    // passes a failure on. With -4 the results are therefore 1 and 0.
    for (const Case& c : {Case{-1, 1, 0}, Case{-4, 1, 0}, Case{0, 1, 1}}) {
        nv->colorStatus = c.status;
        nv->colorCalls.clear();
        EXPECT_EQ(ResetGraphic(1), c.typeOne) << c.status;
        EXPECT_EQ(ResetGraphic(0), c.automatic) << c.status;
        // One call for each of the two resets, even for -4, which makes SetCustom send again.
        ASSERT_EQ(nv->colorCalls.size(), 2u) << "no retry";
        for (const auto& call : nv->colorCalls) {
            EXPECT_EQ(call.displayId, panelDisplayId);  // though nvDisplayId is still 0
            for (int r = 0; r < 3; ++r) {
                for (int col = 0; col < 4; ++col) {
                    EXPECT_EQ(f32At(call.block, 76 + 16 * r + 4 * col), r == col ? 1.0f : 0.0f);
                }
            }
            expectTable(call.input, [](int, int i) { return level(i); });
            expectTable(call.output, [](int, int i) { return level(i); });
        }
    }
}

TEST_F(NvidiaExports, WithoutTheLibraryEveryNvidiaOperationFails) {
    if (!freshTestProcess()) {
        return;
    }
    // The file has to go before anything loads it. In a process where an earlier test had used
    // NVAPI, removing it would change nothing.
    std::filesystem::remove(root.path() / "usr/lib/vexa/nvapi/libnvapi64.so");
    float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float gammas[3] = {2.2f, 2.2f, 2.2f};
    const float exps[4] = {1, 1, 1, 1};
    EXPECT_EQ(InitialGraphic(), 255);
    EXPECT_EQ(ResetGraphic(0), 0);
    EXPECT_EQ(ResetGraphic(1), 0);
    EXPECT_EQ(SetCustom(1, m, gammas, 1, nullptr), 0);
    EXPECT_EQ(SetGraphic(1, m, 2.2f, 2.2f, 2.2f, 1), 0);
    EXPECT_EQ(ModifyGraphic(1, m, exps), 0);
    EXPECT_EQ(SetColorTest(1), 0);
    EXPECT_FALSE(SetGraphicLUT(1, m, linearPoints.data(), 2, 1));
    // The recorder was reached through RECORDING_NVAPI_PATH and not through the removed file, so
    // it can still show that no call arrived.
    EXPECT_EQ(nv->initializeCalls, 0);
    EXPECT_TRUE(nv->colorCalls.empty());
}

TEST_F(NvidiaExports, TablesThatCannotBeAllocatedFailWithoutACall) {
    // Initialising first makes sure that the failures below come from the tables and not from a
    // missing NVAPI.
    ASSERT_EQ(InitialGraphic(), 1);
    float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float gammas[3] = {2.2f, 2.2f, 2.2f};
    const float exps[4] = {1, 1, 1, 1};
    failTableAllocation = true;
    EXPECT_EQ(SetCustom(1, m, gammas, 1, nullptr), 0);
    EXPECT_EQ(ModifyGraphic(1, m, exps), 0);
    EXPECT_EQ(ResetGraphic(1), 0);
    EXPECT_EQ(ResetGraphic(0), 0);
    EXPECT_FALSE(SetGraphicLUT(1, m, linearPoints.data(), 2, 1));
    EXPECT_FALSE(SetGraphicLUT(2, m, linearPoints.data(), 2, 1));
    // The flag acts on the whole process, so it is cleared before the remaining checks allocate
    // anything.
    failTableAllocation = false;
    EXPECT_TRUE(nv->colorCalls.empty());
    // The failed attempts must leave nothing behind that blocks a later call.
    EXPECT_EQ(ResetGraphic(1), 1);
}

// ---- measured-response correction ---------------------------------------------------

TEST_F(NvidiaExports, TwoPointsGiveTheLinearCorrection) {
    ASSERT_EQ(InitialGraphic(), 1);
    // The 0.9 and 0.1 are looked for in the block's matrix below, while the offset of 0.4 must
    // leave no trace in the output.
    float m[12] = {0.9f, 0.1f, 0, 0, 1, 0, 0, 0, 1, 0.4f, 0, 0};
    ASSERT_TRUE(SetGraphicLUT(1, m, linearPoints.data(), 2, 16));
    const RecordedColorCall& call = onlyCall();
    EXPECT_EQ(call.displayId, panelDisplayId);
    EXPECT_EQ(f32At(call.block, 76), 0.9f);
    EXPECT_EQ(f32At(call.block, 76 + 4), 0.1f);
    // Code 16 means the exponent 2.4 on this path; the measured points affect just the output
    // table.
    expectTable(call.input, [](int, int i) { return std::pow(level(i), 2.4f); });
    for (int i = 0; i < 1024; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The offsets never enter the measured correction.
            ASSERT_NEAR(call.output[3 * i + c], level(i), 2e-7f) << i;
        }
    }
    nv->colorStatus = -1;
    EXPECT_FALSE(SetGraphicLUT(1, m, linearPoints.data(), 2, 16));
}

TEST_F(NvidiaExports, ResponsesAreNormalisedByTheLastOne) {
    float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // Each channel of the second list is the first one divided by a constant: red by 2, green by
    // 2, blue by 2. After normalisation both have 0.25, 0.3 and 0.5 at level 128.
    std::vector<float> measured = {0,    0.0f, 0.0f, 0.0f, 128,  0.5f,
                                   0.3f, 0.7f, 255,  2.0f, 1.0f, 1.4f};
    std::vector<float> scaled = {0,     0.0f,  0.0f, 0.0f, 128,  0.25f,
                                 0.15f, 0.35f, 255,  1.0f, 0.5f, 0.7f};
    ASSERT_TRUE(SetGraphicLUT(1, m, measured.data(), 3, 1));
    ASSERT_TRUE(SetGraphicLUT(1, m, scaled.data(), 3, 1));
    ASSERT_EQ(nv->colorCalls.size(), 2u);
    const auto& a = nv->colorCalls[0].output;
    const auto& b = nv->colorCalls[1].output;
    for (std::size_t k = 0; k < a.size(); ++k) {
        ASSERT_NEAR(a[k], b[k], 1e-6f) << k;
    }
    // Red rises to 0.25 at level 128 (table position 514), so half output
    // needs more than half the input.
    EXPECT_GT(a[3 * 512 + 0], 0.55f);
    EXPECT_EQ(a[3 * 1023 + 0], 1.0f);
}

TEST_F(NvidiaExports, PointListsThatBreakTheContractAreRefused) {
    float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* name;
        std::vector<float> points;
        // The count is kept apart from the vector, so a case can pass a wrong count with a valid
        // list, as the negative one does.
        std::int32_t count;
    };
    // Levels must be whole, strictly rising, and run from 0 to 255, which allows at most 256
    // points. Responses must be finite, and above zero for levels other than 0; a zero at level 0
    // is accepted, as linearPoints shows.
    for (const Case& c : {
             Case{"one point", {0, 0, 0, 0}, 1},
             Case{"no points", {}, 0},
             Case{"negative count", {0, 0, 0, 0, 255, 1, 1, 1}, -2},
             Case{"first level not 0", {1, 0, 0, 0, 255, 1, 1, 1}, 2},
             Case{"last level not 255", {0, 0, 0, 0, 254, 1, 1, 1}, 2},
             Case{"last level above 255", {0, 0, 0, 0, 256, 1, 1, 1}, 2},
             Case{"repeated level", {0, 0, 0, 0, 100, 1, 1, 1, 100, 1, 1, 1, 255, 1, 1, 1}, 4},
             Case{"falling level", {0, 0, 0, 0, 200, 1, 1, 1, 100, 1, 1, 1, 255, 1, 1, 1}, 4},
             Case{"fractional level", {0, 0, 0, 0, 100.5f, 1, 1, 1, 255, 1, 1, 1}, 3},
             Case{"zero response above 0", {0, 0, 0, 0, 128, 0.5f, 0, 0.5f, 255, 1, 1, 1}, 3},
             Case{"zero last response", {0, 0, 0, 0, 255, 1, 1, 0}, 2},
             Case{"response not a number", {0, 0, 0, 0, 128, nan, 1, 1, 255, 1, 1, 1}, 3},
             Case{"infinite response", {0, 0, 0, 0, 255, inf, 1, 1}, 2},
             Case{"level not a number", {0, 0, 0, 0, nan, 1, 1, 1, 255, 1, 1, 1}, 3},
             Case{"more points than levels", std::vector<float>(4 * 257, 1.0f), 257},
         }) {
        // Both types must refuse the list, so the check cannot depend on which path would have
        // used it.
        for (std::uint8_t type : {1, 2}) {
            EXPECT_FALSE(SetGraphicLUT(type, m, const_cast<float*>(c.points.data()), c.count, 1))
                << c.name << " type " << int{type};
        }
    }
    EXPECT_FALSE(SetGraphicLUT(1, m, nullptr, 2, 1));
    EXPECT_FALSE(SetGraphicLUT(1, nullptr, linearPoints.data(), 2, 1));
    // A refused list must not reach the driver, not even as a call that fails.
    EXPECT_TRUE(nv->colorCalls.empty());
}

}  // namespace
