// The exports on the Intel path, byte for byte, through the real COM runtime
// and the recording double of the control object.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "block_bytes.h"
#include "com/com.h"
#include "comtest/com_test_support.h"
#include "measured_response.h"
#include "recording_control_object.h"
#include "temporary_folder.h"
#include "vexgpu.h"

// While set, BSTR allocations of the graphics adapter fail: this definition
// interposes on the runtime's for every module of the test process.
bool failBstrAllocation = false;

// RTLD_NEXT finds the runtime's definition behind this one; a default lookup could find this
// function again and recurse without end. The null result is what a caller sees when memory runs
// out.
extern "C" BSTR SysAllocString(const OLECHAR* text) {
    using Allocate = BSTR (*)(const OLECHAR*);
    static const auto runtime = reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "SysAllocString"));
    return failBstrAllocation ? nullptr : runtime(text);
}

namespace {

using vexa::comtest::registerInprocServer;
using vexa::testsupport::TemporarySystemRoot;

// Twelve UTF-16 characters, so 24 bytes as a BSTR; DeviceLookupFallsBackToDisplay2 checks that
// length.
constexpr char16_t display1[] = u"\\\\.\\Display1";
constexpr char16_t display2[] = u"\\\\.\\Display2";
// Must not be 0, because the device lookup does not accept an id of 0.
constexpr std::uint32_t panelId = 0x00012345;

// The first nine values are the 3x3 part row by row, the last three the offsets of red, green and
// blue.
constexpr float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Loads the double once and keeps it loaded for the whole process. SetUp registers the same path
// as the COM server, so the object the exports create and the record the tests read come from one
// module. If loading throws, the static stays unset and the next call tries again.
RecordingControl& recording() {
    static RecordingControl* control = [] {
        void* module = dlopen(RECORDING_DOUBLE_PATH, RTLD_NOW);
        if (module == nullptr) {
            throw std::runtime_error(dlerror());
        }
        return reinterpret_cast<RecordingControl* (*)()>(dlsym(module, "recordingControl"))();
    }();
    return *control;
}

// A ramp is three blocks of 256 little-endian 16-bit entries: channel 1, level 3 starts at byte 2
// * 259 = 518. The at() calls throw on a ramp that is too short instead of reading past it.
std::uint16_t rampEntry(const Bytes& ramp, int channel, int level) {
    const std::size_t at = 2 * (channel * 256 + level);
    return static_cast<std::uint16_t>(ramp.at(at) | ramp.at(at + 1) << 8);
}

// E(v), written out independently of the library.
std::uint16_t encoded(float v) {
    // The negated test sends NaN to 0 along with negative values. Capping at 65280 comes before
    // the conversion, so a value such as 1.5 cannot wrap around in 16 bits.
    if (!(v >= 0.0f)) {
        return 0;
    }
    return static_cast<std::uint16_t>(std::round(std::min(v * 65280.0f, 65280.0f)));
}

float level(int i) {
    return static_cast<float>(i) / 255.0f;
}

// Gives each test a fresh recorder with one acceptable panel and a registered control class.
// Afterwards it checks that the exports gave back their object references and their COM
// initialisation.
class IntelExports : public ::testing::Test {
  protected:
    // WithoutTheControlObjectNothingIsWritten also calls this directly, between its cases, to
    // restore the recorder and the registration.
    void SetUp() override {
        rc = &recording();
        *rc = RecordingControl{};
        // Kind 2 with 0 in the last field is an entry that the device lookup accepts at its first
        // query.
        rc->displays[{display1, 0}] = {panelId, 2, 0};
        registerInprocServer("IgfxExt.CUIExternal", CLSID_RecordingControl, RECORDING_DOUBLE_PATH);
    }

    // S_OK means that this thread had no COM initialisation left. A leftover multithreaded count
    // would answer S_FALSE, a leftover single-threaded apartment RPC_E_CHANGED_MODE.
    void TearDown() override {
        EXPECT_EQ(rc->liveReferences, 0) << "a control object was not released";
        // The operation left the thread's apartment as it found it.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Balances the probe above, so that the check itself leaves nothing behind for the next
        // test.
        CoUninitialize();
    }

    // The one ramp the operation loaded, after checking the call's fixed arguments.
    Bytes onlyRamp() const {
        const auto loads = rc->callsTo(Slot::LoadGammaRamp);
        if (loads.size() != 1) {
            ADD_FAILURE() << loads.size() << " ramps loaded";
            // Zeros of the full size, 3 * 256 * 2 bytes, let the caller's entry checks run on and
            // report mismatches instead of throwing.
            return Bytes(1536);
        }
        EXPECT_EQ(loads[0].first, 4096u);
        EXPECT_EQ(loads[0].size, 1536u);
        EXPECT_EQ(loads[0].statusAtCall, 0u);
        return loads[0].bytes;
    }

    // Checks every entry of the ramp against expected(channel, level).
    static void expectRamp(const Bytes& ramp,
                           const std::function<std::uint16_t(int, int)>& expected) {
        // ASSERT_EQ leaves only this function, so one wrong ramp gives one message instead of 768
        // and the calling test carries on.
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < 256; ++i) {
                ASSERT_EQ(rampEntry(ramp, c, i), expected(c, i))
                    << "channel " << c << " level " << i;
            }
        }
    }

    // The order is kept, so tests can check both which calls were made and their sequence.
    std::vector<Slot> slotsCalled() const {
        std::vector<Slot> slots;
        for (const auto& call : rc->calls) {
            slots.push_back(call.slot);
        }
        return slots;
    }

    // As a member it is built before SetUp registers the class and destroyed only after TearDown
    // has run its checks.
    TemporarySystemRoot root;
    RecordingControl* rc = nullptr;
};

// ---- ramps -------------------------------------------------------------------

TEST_F(IntelExports, SetLutEncodesTheCallersValuesPerChannel) {
    struct Case {
        float value;
        std::uint16_t expected;
    };
    for (const Case& c :
         {Case{1.0f, 65280}, Case{1.5f, 65280}, Case{-0.2f, 0}, Case{0.25f, 16320}}) {
        // onlyRamp insists on exactly one load, so the calls of the previous round have to go
        // first.
        rc->calls.clear();
        const std::vector<float> table(256, c.value);
        EXPECT_EQ(SetLUT(0x5A, table.data(), table.data(), table.data()), 1);
        expectRamp(onlyRamp(), [&](int, int) { return c.expected; });
    }
    // Red entries first, then green, then blue; level i at entry i.
    std::vector<float> red(256), green(256, 1.5f), blue(256, -0.2f);
    for (int i = 0; i < 256; ++i) {
        red[i] = level(i);
    }
    rc->calls.clear();
    EXPECT_EQ(SetLUT(0, red.data(), green.data(), blue.data()), 1);
    const Bytes ramp = onlyRamp();
    expectRamp(ramp, [](int c, int i) -> std::uint16_t {
        // Red i / 255 times 65280 is exactly i * 256; green 1.5 is capped at full scale and blue
        // -0.2 is raised to 0. Three different channels would also expose a swapped order.
        return c == 0 ? i * 256 : c == 1 ? 65280 : 0;
    });
}

TEST_F(IntelExports, SetCustomGuardRaisesGainsInTheCallersRecord) {
    // Each row sums to 0.1, so with gain 1 each channel would peak at 0.1 of full scale. The guard
    // lifts that peak to 0.3, which takes a gain of 0.3 / 0.1 = 3.
    const float matrix[12] = {0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0, 0, 0};
    const float gammas[3] = {1.0f, 1.0f, 1.0f};
    float record[7] = {0.0f, 1.0f, 2.2f, 1.0f, 1.0f, 1.0f, 6500.0f};
    ASSERT_EQ(SetCustom(2, matrix, gammas, 1, record), 1);

    // The raised gains are written back through the caller's pointer, into entries 3 to 5; the
    // checks after them show that the other four entries keep their values.
    EXPECT_EQ(record[3], 3.0f);
    EXPECT_EQ(record[4], 3.0f);
    EXPECT_EQ(record[5], 3.0f);
    EXPECT_EQ(record[0], 0.0f);
    EXPECT_EQ(record[1], 1.0f);
    EXPECT_EQ(record[2], 2.2f);
    EXPECT_EQ(record[6], 6500.0f);
    const Bytes ramp = onlyRamp();
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(rampEntry(ramp, c, 255), 19584);  // 0.3 of full scale
        EXPECT_EQ(rampEntry(ramp, c, 0), 0);
        // Mode 1 decodes with the power 2.2; the row sum and the raised gain are then applied, and
        // gamma 1 leaves the result as it is.
        EXPECT_EQ(rampEntry(ramp, c, 128), encoded(0.1f * std::pow(level(128), 2.2f) * 3.0f));
    }
}

TEST_F(IntelExports, SetCustomGuardKeepsGainsAboveTheFloor) {
    // Row sums 1.0, 0.5, 0.2 with gammas 1: the blue top 0.2 x 1.2 = 0.24 needs the guard.
    const float matrix[12] = {0.6f, 0.4f, 0, 0, 0.5f, 0, 0, 0.1f, 0.1f, 0, 0, 0};
    const float gammas[3] = {1.0f, 1.0f, 1.0f};
    float record[7] = {0.0f, 1.0f, 2.2f, 1.2f, 0.9f, 1.2f, 5000.0f};
    ASSERT_EQ(SetCustom(2, matrix, gammas, 1, record), 1);
    // The guard works per channel: red peaks at 1.0 x 1.2 = 1.2 and green at 0.5 x 0.9 = 0.45,
    // both above 0.3, so their gains stay.
    EXPECT_EQ(record[3], 1.2f);
    EXPECT_EQ(record[4], 0.9f);
    // About 1.5. The divisor is written as the sum of the two floats in the blue row, since the
    // comparison is exact.
    EXPECT_EQ(record[5], 0.3f / (0.1f + 0.1f));
}

TEST_F(IntelExports, NullRecordBehavesAsTheDefaultRecord) {
    const float gammas[3] = {2.2f, 2.4f, 1.8f};
    // Rows of 0.05 and 0.2 trigger the gain guard even though there is no record to write the
    // raised gains to; the rows of the plain matrix stay above the floor.
    const float guarded[12] = {0.05f, 0, 0, 0, 0.9f, 0, 0, 0, 0.2f, 0.01f, 0, -0.02f};
    const float plain[12] = {0.9f, 0.05f, 0.05f, 0.02f, 0.95f, 0.03f, 0, 0.1f, 0.9f, 0, 0.01f, 0};
    for (const float* matrix : {guarded, plain}) {
        // Mode 2 ignores the record's gamma, while 0x00010008 uses it as the exponent, so the
        // default 2.2 is compared as well.
        for (std::uint32_t mode : {2u, 0x00010008u}) {
            rc->calls.clear();
            ASSERT_EQ(SetCustom(2, matrix, gammas, mode, nullptr), 1);
            const Bytes withoutRecord = onlyRamp();
            rc->calls.clear();
            // Declared inside the loop because the guard may change the gains; a record carried
            // over would no longer hold the defaults.
            float defaults[7] = {0.0f, 1.0f, 2.2f, 1.0f, 1.0f, 1.0f, 6500.0f};
            ASSERT_EQ(SetCustom(2, matrix, gammas, mode, defaults), 1);
            EXPECT_EQ(onlyRamp(), withoutRecord) << "mode " << std::hex << mode;
        }
    }
}

TEST_F(IntelExports, HighModeBitsUseTheRecordGammaAsPlainExponent) {
    const float gammas[3] = {1.0f, 1.0f, 1.0f};
    float record[7] = {0.0f, 1.0f, 1.8f, 1.0f, 1.0f, 1.0f, 6500.0f};
    // The low byte 2 alone would choose the sRGB curve. The bit above it overrides that, and the
    // exponent 1.8 comes from entry 2 of the record.
    ASSERT_EQ(SetCustom(2, identity, gammas, 0x00010002, record), 1);
    expectRamp(onlyRamp(), [](int, int i) { return encoded(std::pow(level(i), 1.8f)); });
}

TEST_F(IntelExports, SetGraphicCodes16And32AreLinearOnIntel) {
    // Codes 0 and 64 have no curve and serve as the reference: 16 and 32 have to give the same
    // straight ramp.
    for (std::uint8_t code : {16, 32, 0, 64}) {
        rc->calls.clear();
        ASSERT_EQ(SetGraphic(2, identity, 1.0f, 1.0f, 1.0f, code), 1);
        expectRamp(onlyRamp(), [](int, int i) -> std::uint16_t { return i * 256; });
    }
    rc->calls.clear();
    // The counter-check: code 1 does bend the ramp, so the straight ramps above are not the result
    // of an ignored code.
    ASSERT_EQ(SetGraphic(2, identity, 1.0f, 1.0f, 1.0f, 1), 1);
    expectRamp(onlyRamp(), [](int, int i) { return encoded(std::pow(level(i), 2.2f)); });
}

TEST_F(IntelExports, SrgbTakesTheLinearSegmentUpToStep10) {
    // Gains of 100 magnify the curve so that the two segments differ in the ramp.
    const float gammas[3] = {1.0f, 1.0f, 1.0f};
    // 10 / 255 = 0.03922 is just under the threshold of 0.03928 and 11 / 255 = 0.04314 is above
    // it. Without the gains both formulas would round to the same entry: 198.14 and 198.09 at step
    // 10, 218.46 and 217.96 at step 11.
    float record[7] = {0.0f, 1.0f, 2.2f, 100.0f, 100.0f, 100.0f, 6500.0f};
    ASSERT_EQ(SetCustom(2, identity, gammas, 2, record), 1);
    const Bytes ramp = onlyRamp();
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(rampEntry(ramp, c, 10), 19814);  // x / 12.92; the power would give 19809
        EXPECT_EQ(rampEntry(ramp, c, 11), 21846);  // the power; x / 12.92 would give 21796
    }
}

TEST_F(IntelExports, SetGraphicExpUsesOneExponentPerLevel) {
    float matrix[12] = {0.5f, 0.3f, 0.2f, 0, 1, 0, 0, 0, 0.8f, 0.01f, 0, 0};
    std::vector<float> red(256, 2.2f), green(256), blue(256, 1.0f);
    for (int i = 0; i < 256; ++i) {
        // Green runs from 0.5 to 1.5, so an exponent taken from the wrong level changes the ramp;
        // the constant red and blue tables could not show that.
        green[i] = 0.5f + i / 255.0f;
    }
    ASSERT_TRUE(SetGraphicExp(2, matrix, red.data(), green.data(), blue.data(), 1));
    const float* exps[3] = {red.data(), green.data(), blue.data()};
    // The row sum scales the decoded value before the power is taken, and the offset is added
    // after it.
    const float sums[3] = {0.5f + 0.3f + 0.2f, 1.0f, 0.8f};
    expectRamp(onlyRamp(), [&](int c, int i) {
        return encoded(std::pow(sums[c] * std::pow(level(i), 2.2f), 1.0f / exps[c][i]) +
                       matrix[9 + c]);
    });
}

TEST_F(IntelExports, ModifyGraphicCapsValuesPushedAboveFullScale) {
    const float matrix[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0.0f, -0.25f};
    // The first exponent decodes the level; the other three are the output gammas of red, green
    // and blue.
    const float exponents[4] = {2.0f, 1.0f, 2.0f, 0.5f};
    ASSERT_EQ(ModifyGraphic(2, matrix, exponents), 1);
    const Bytes ramp = onlyRamp();
    expectRamp(ramp, [&](int c, int i) {
        const float x = std::pow(level(i), 2.0f);
        return encoded(std::pow(x, 1.0f / exponents[1 + c]) + matrix[9 + c]);
    });
    // Red reaches 1.0 + 0.5 at the top level. Blue at level 10 is about 0.000002 - 0.25.
    EXPECT_EQ(rampEntry(ramp, 0, 255), 65280);  // 1.5 of full scale, not wrapped
    EXPECT_EQ(rampEntry(ramp, 2, 10), 0);       // below zero
}

TEST_F(IntelExports, SetColorTestHalvesGreenAndReportsOneOnSuccess) {
    EXPECT_EQ(SetColorTest(2), 1);
    expectRamp(onlyRamp(), [](int c, int i) {
        const float x = std::pow(level(i), 2.2f);
        // Only green is halved: its top entry is 0.5^(1 / 2.2), about 0.73 of full scale, while
        // red and blue reach the full value.
        const float s = c == 1 ? 0.5f : 1.0f;
        return encoded(std::pow(s * x, 1.0f / 2.2f));
    });
    rc->calls.clear();
    // The same call now meets a refused ramp, which has to show in the result as 0.
    rc->loadResult = E_FAIL;
    EXPECT_EQ(SetColorTest(2), 0);
}

// ---- block writes ------------------------------------------------------------

TEST_F(IntelExports, SourceCscWithoutGammasWritesOnlyTheBlock) {
    const float scales[3] = {1.0f, 1.0f, 1.0f};
    const float matrix[12] = {0.9f, 0.1f, 0, 0.05f, 0.9f, 0.05f, 0, 0.2f, 0.8f, 0.1f, 0.2f, 0.3f};
    const float noGammas[3] = {-1.0f, -1.0f, -1.0f};
    // One negative gamma is enough to leave the ramp out, even with the other two usable.
    const float mixed[3] = {2.2f, -1.0f, 2.2f};
    for (const float* gammas : {noGammas, mixed}) {
        rc->calls.clear();
        EXPECT_EQ(SourceCSC(scales, matrix, gammas, 1), 1);
        ASSERT_EQ(rc->callsTo(Slot::LoadGammaRamp).size(), 0u);
        const auto sets = rc->callsTo(Slot::SetDeviceBlock);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].size, 92u);
        for (int k = 0; k < 9; ++k) {
            // The nine coefficients start at byte 8 as 32-bit floats and end at byte 43.
            EXPECT_EQ(f32At(sets[0].bytes, 8 + 4 * k), matrix[k]);
        }
    }
}

TEST_F(IntelExports, SourceCscWritesTheBlockWhateverTheRamp) {
    // Blue is doubled, so its upper levels pass full scale and the cap is part of what the ramp
    // check covers.
    const float scales[3] = {0.5f, 1.0f, 2.0f};
    const float matrix[12] = {0.9f, 0.1f, 0, 0.05f, 0.9f, 0.05f, 0, 0.2f, 0.8f, 0.1f, 0, -0.1f};
    const float gammas[3] = {2.2f, 2.0f, 2.4f};
    ASSERT_EQ(SourceCSC(scales, matrix, gammas, 8), 1);
    expectRamp(onlyRamp(), [&](int c, int i) {
        return encoded(std::pow(std::pow(level(i), 2.6f) * scales[c], 1.0f / gammas[c]) +
                       matrix[9 + c]);
    });
    rc->calls.clear();
    // A refused ramp neither stops the block write nor changes the result. SetGraphic type 8
    // behaves differently, see SetGraphicType8StopsAfterAFailedRamp.
    rc->loadResult = E_FAIL;
    EXPECT_EQ(SourceCSC(scales, matrix, gammas, 8), 1);
    EXPECT_EQ(rc->callsTo(Slot::SetDeviceBlock).size(), 1u);
}

TEST_F(IntelExports, IntelCscBlockIsReadThenWrittenKeepingTheDriversFields) {
    // What the double answers the read with. Bytes 44 to 87 carry their own pattern because they
    // have to come back unchanged, while the 0xEE bytes around them have to be overwritten.
    Bytes image(92, 0xEE);
    std::fill(image.begin() + 44, image.begin() + 88, 0xA5);
    rc->readImages[92] = image;
    const float scales[3] = {1, 1, 1};
    const float matrix[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const float noGammas[3] = {-1.0f, -1.0f, -1.0f};
    ASSERT_EQ(SourceCSC(scales, matrix, noGammas, 1), 1);

    const auto gets = rc->callsTo(Slot::GetDeviceBlock);
    const auto sets = rc->callsTo(Slot::SetDeviceBlock);
    ASSERT_EQ(gets.size(), 1u);
    ASSERT_EQ(sets.size(), 1u);
    const GUID guid = {
        0xF64A0177, 0x1CBC, 0x46D8, {0x99, 0x82, 0x85, 0xFD, 0x1D, 0x59, 0xB9, 0xB1}};
    EXPECT_TRUE(gets[0].block == guid);
    EXPECT_TRUE(sets[0].block == guid);
    EXPECT_EQ(gets[0].size, 92u);

    // The read request is zero except for the panel id at byte 4 and the value 4 at byte 88.
    Bytes read(92, 0);
    std::memcpy(read.data() + 4, &panelId, 4);
    read[88] = 4;
    EXPECT_EQ(gets[0].bytes, read);

    Bytes written = image;
    std::memset(written.data(), 0, 4);
    std::memcpy(written.data() + 4, &panelId, 4);
    // 36 bytes are the nine coefficients; the offsets 10, 11 and 12 do not go into this block.
    std::memcpy(written.data() + 8, matrix, 36);
    // Written as a whole 32-bit word, since the image holds 0xEE in the three upper bytes too.
    const std::uint32_t four = 4;
    std::memcpy(written.data() + 88, &four, 4);
    EXPECT_EQ(sets[0].bytes, written);
}

TEST_F(IntelExports, SetGraphicType8LoadsRampThenExtendedBlock) {
    // The driver's answer again uses distinct patterns: bytes 4 to 7 and 20 to 39 have to survive
    // the write, the rest is filled by the library.
    Bytes image(160, 0xEE);
    std::fill(image.begin() + 4, image.begin() + 8, 0xA5);
    std::fill(image.begin() + 20, image.begin() + 40, 0xA6);
    rc->readImages[160] = image;
    const float matrix[12] = {0.9f, 0.1f, 0, 0.05f, 0.9f, 0.05f, 0, 0.2f, 0.8f, 0.1f, 0.2f, -0.3f};
    // 2.0 x 0.5 x 1.0 is exactly 1.0: the ramp decodes nothing.
    ASSERT_EQ(SetGraphic(8, matrix, 2.0f, 0.5f, 1.0f, 1), 1);
    // The ramp goes first; only then is the device looked up and its block read, changed and
    // written.
    EXPECT_EQ(slotsCalled(), (std::vector<Slot>{Slot::LoadGammaRamp, Slot::QueryDisplayDevice,
                                                Slot::GetDeviceBlock, Slot::SetDeviceBlock}));
    const float g[3] = {2.0f, 0.5f, 1.0f};
    expectRamp(onlyRamp(), [&](int c, int i) {
        return encoded(std::clamp(std::pow(level(i), 1.0f / g[c]), 0.0f, 1.0f));
    });

    const auto get = rc->callsTo(Slot::GetDeviceBlock).at(0);
    const GUID guid = {
        0x366E8BB0, 0xB5D8, 0x4FB4, {0x9B, 0xF3, 0x6A, 0x37, 0xB0, 0xBE, 0x23, 0xE9}};
    EXPECT_TRUE(get.block == guid);
    Bytes read(160, 0);
    // Three words of the request are 1, and the panel id sits at byte 16 instead of byte 4 as in
    // the 92-byte block.
    read[0] = read[8] = read[12] = 1;
    std::memcpy(read.data() + 16, &panelId, 4);
    EXPECT_EQ(get.bytes, read);

    const Bytes set = rc->callsTo(Slot::SetDeviceBlock).at(0).bytes;
    ASSERT_EQ(set.size(), 160u);
    EXPECT_EQ(u32At(set, 0), 1u);
    EXPECT_EQ(u32At(set, 4), 0xA5A5A5A5u);
    EXPECT_EQ(u32At(set, 8), 1u);
    EXPECT_EQ(u32At(set, 12), 1u);
    EXPECT_EQ(u32At(set, 16), panelId);
    EXPECT_TRUE(std::all_of(set.begin() + 20, set.begin() + 40, [](auto b) { return b == 0xA6; }));
    for (int k = 0; k < 3; ++k) {
        // From byte 40 on the block holds doubles: three zeros, the three offsets at 64 and the
        // nine coefficients at 88, which end exactly at byte 160. Unlike the 92-byte block it
        // carries the offsets.
        EXPECT_EQ(f64At(set, 40 + 8 * k), 0.0);
        EXPECT_EQ(f64At(set, 64 + 8 * k), static_cast<double>(matrix[9 + k]));
    }
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(f64At(set, 88 + 8 * k), static_cast<double>(matrix[k]));
    }
}

TEST_F(IntelExports, SetGraphicType8DecodesWhenTheGammaProductIsNotOne) {
    // The product is 2.0 x 0.5 x 1.25 = 1.25, so code 1 decodes with the power 2.2 before the
    // output gammas apply.
    ASSERT_EQ(SetGraphic(8, identity, 2.0f, 0.5f, 1.25f, 1), 1);
    const float g[3] = {2.0f, 0.5f, 1.25f};
    expectRamp(onlyRamp(), [&](int c, int i) {
        return encoded(std::clamp(std::pow(std::pow(level(i), 2.2f), 1.0f / g[c]), 0.0f, 1.0f));
    });
}

TEST_F(IntelExports, SetGraphicType8StopsAfterAFailedRamp) {
    rc->loadResult = E_FAIL;
    EXPECT_EQ(SetGraphic(8, identity, 2.2f, 2.2f, 2.2f, 1), 0);
    // No device query follows, so the matrix block is not touched when its ramp could not be
    // loaded.
    EXPECT_EQ(slotsCalled(), std::vector<Slot>{Slot::LoadGammaRamp});
}

TEST_F(IntelExports, DeviceLookupFallsBackToDisplay2) {
    rc->displays.clear();
    // All four entries of the first display have the right kind but 1 in the last field, which
    // rules them out, so the lookup has to move on to the second name.
    for (std::uint32_t i = 0; i < 4; ++i) {
        rc->displays[{display1, i}] = {0x100 + i, 2, 0x1};
    }
    rc->displays[{display2, 0}] = {0x200, 1, 0};
    // Index 0 fails by its kind. This one is accepted although its last field is 2, and the usable
    // entry after it must not be asked for.
    rc->displays[{display2, 1}] = {0x201, 2, 0x2};
    rc->displays[{display2, 2}] = {0x202, 2, 0};
    ASSERT_EQ(ResetGraphic(8), 1);

    const auto queries = rc->callsTo(Slot::QueryDisplayDevice);
    std::vector<std::pair<std::u16string, std::uint32_t>> asked;
    for (const auto& q : queries) {
        asked.emplace_back(q.displayName, q.index);
        EXPECT_EQ(q.bstrByteLength, 24u);
    }
    EXPECT_EQ(asked, (std::vector<std::pair<std::u16string, std::uint32_t>>{{display1, 0},
                                                                            {display1, 1},
                                                                            {display1, 2},
                                                                            {display1, 3},
                                                                            {display2, 0},
                                                                            {display2, 1}}));
    // The id of the accepted entry, not of an earlier candidate, is what the block write carries.
    EXPECT_EQ(u32At(rc->callsTo(Slot::SetDeviceBlock).at(0).bytes, 16), 0x201u);
}

TEST_F(IntelExports, BlockWriteFailsWithoutAUsableDevice) {
    struct Case {
        const char* name;
        std::function<void(RecordingControl&)> setUp;
        std::vector<Slot> slots;  // after the ramp
    };
    // Eight queries are the whole search: two display names with indexes 0 to 3 each.
    const std::vector<Slot> lookupOnly(8, Slot::QueryDisplayDevice);
    const std::vector<Slot> lookupThenGet = {Slot::QueryDisplayDevice, Slot::GetDeviceBlock};
    for (const Case& c : {
             Case{"no display listed", [](RecordingControl& r) { r.displays.clear(); }, lookupOnly},
             // The outputs are not reset between calls: "\\.\Display2" index 0, unlisted,
             // leaves the match of id 0 standing, and an id of 0 never counts.
             Case{"only a device id 0",
                  [](RecordingControl& r) {
                      r.displays[{display1, 0}] = {0, 2, 0};
                  },
                  {Slot::QueryDisplayDevice, Slot::QueryDisplayDevice}},
             Case{"wrong kind everywhere",
                  [](RecordingControl& r) {
                      r.displays[{display1, 0}] = {panelId, 3, 0};
                  },
                  lookupOnly},
             Case{"read refused", [](RecordingControl& r) { r.getResult = E_FAIL; }, lookupThenGet},
             Case{"write refused",
                  [](RecordingControl& r) { r.setResult = static_cast<HRESULT>(0x80070005); },
                  {Slot::QueryDisplayDevice, Slot::GetDeviceBlock, Slot::SetDeviceBlock}},
         }) {
        *rc = RecordingControl{};
        rc->displays[{display1, 0}] = {panelId, 2, 0};
        // Applied on top of a restored recorder with a usable panel, so each case differs from a
        // working set-up in one point only.
        c.setUp(*rc);
        // ResetGraphic type 8 suits this test because its result follows the block write, not the
        // ramp.
        EXPECT_EQ(ResetGraphic(8), 0) << c.name;
        std::vector<Slot> expected = {Slot::LoadGammaRamp};
        expected.insert(expected.end(), c.slots.begin(), c.slots.end());
        EXPECT_EQ(slotsCalled(), expected) << c.name;
    }
}

TEST_F(IntelExports, DisplayNamesThatCannotBeAllocatedFailTheBlockWrite) {
    failBstrAllocation = true;
    const std::uint8_t result = ResetGraphic(8);
    // Cleared straight after the call, because the switch affects the whole process, later tests
    // included.
    failBstrAllocation = false;
    EXPECT_EQ(result, 0);
    // The ramp needs no display name, so it is still loaded; the lookup ends before its first
    // query.
    EXPECT_EQ(slotsCalled(), std::vector<Slot>{Slot::LoadGammaRamp});
}

// ---- resets ------------------------------------------------------------------

TEST_F(IntelExports, ResetsLoadTheLinearRampAndIdentity) {
    const auto linear = [](int, int i) -> std::uint16_t { return i * 256; };

    ASSERT_EQ(ResetGraphic(2), 1);
    // Type 2 resets the ramp alone, type 0 adds the 92-byte block and type 8 the 160-byte one.
    EXPECT_EQ(slotsCalled(), std::vector<Slot>{Slot::LoadGammaRamp});
    expectRamp(onlyRamp(), linear);

    rc->calls.clear();
    ASSERT_EQ(ResetGraphic(0), 1);
    expectRamp(onlyRamp(), linear);
    const Bytes csc = rc->callsTo(Slot::SetDeviceBlock).at(0).bytes;
    ASSERT_EQ(csc.size(), 92u);
    for (int k = 0; k < 9; ++k) {
        // In a row-by-row 3x3 matrix the indexes 0, 4 and 8 are the diagonal.
        EXPECT_EQ(f32At(csc, 8 + 4 * k), k % 4 == 0 ? 1.0f : 0.0f);
    }

    rc->calls.clear();
    ASSERT_EQ(ResetGraphic(8), 1);
    expectRamp(onlyRamp(), linear);
    const Bytes ex = rc->callsTo(Slot::SetDeviceBlock).at(0).bytes;
    ASSERT_EQ(ex.size(), 160u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(f64At(ex, 64 + 8 * k), 0.0);
    }
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(f64At(ex, 88 + 8 * k), k % 4 == 0 ? 1.0 : 0.0);
    }
}

TEST_F(IntelExports, ResetResultsFollowTheWritesThatCount) {
    rc->loadResult = E_FAIL;
    EXPECT_EQ(ResetGraphic(2), 0);
    EXPECT_EQ(ResetGraphic(8), 1);  // the ramp's result is not used
    // The ramp failure set above still stands, so from here on both writes are refused.
    rc->setResult = E_FAIL;
    EXPECT_EQ(ResetGraphic(8), 0);
    EXPECT_EQ(ResetGraphic(0), 1);  // neither write is reported
}

// ---- measured-response correction ---------------------------------------------

TEST_F(IntelExports, MeasuredCorrectionLoadsItsExponentsThroughTheExponentRamp) {
    float m[12] = {0.9f, 0.05f, 0, 0, 1, 0, 0.1f, 0, 0.8f, 0.02f, 0, -0.01f};
    // Three records of level, red, green and blue. The count passed below is the number of
    // records, not of floats.
    std::vector<float> points = {0, 0, 0, 0, 64, 0.3f, 0.2f, 0.25f, 255, 1, 0.9f, 1.1f};
    ASSERT_TRUE(SetGraphicLUT(2, m, points.data(), 3, 2));
    const Bytes corrected = onlyRamp();
    // Level 0 has the exponent 0: the ramp starts at the offset.
    EXPECT_EQ(rampEntry(corrected, 0, 0), encoded(0.02f));
    // 1 / 0 is infinite and 0 to that power is 0, which leaves only the offset; blue's is -0.01
    // and is raised to 0.
    EXPECT_EQ(rampEntry(corrected, 2, 0), 0);

    const auto tables =
        vexgpu::ResponseTables::build(points.data(), 3, 256, vexgpu::NoBracket::zero);
    ASSERT_NE(tables, nullptr);
    float exponents[3][256];
    // Builds the exponents by hand from the same points and matrix. Passing them to SetGraphicExp
    // with the same code has to reproduce the corrected ramp byte for byte.
    for (int c = 0; c < 3; ++c) {
        vexgpu::intelExponentTable(*tables, m, c, exponents[c]);
    }
    rc->calls.clear();
    ASSERT_TRUE(SetGraphicExp(2, m, exponents[0], exponents[1], exponents[2], 2));
    EXPECT_EQ(onlyRamp(), corrected);

    rc->loadResult = E_FAIL;
    EXPECT_FALSE(SetGraphicLUT(2, m, points.data(), 3, 2));
}

// ---- object scope and dispatch -----------------------------------------------

TEST_F(IntelExports, InitialGraphicReportsIntelAndReleasesTheObject) {
    EXPECT_EQ(InitialGraphic(), 2);
    // One object is created just to see whether Intel is there; TearDown checks that it was
    // released.
    EXPECT_EQ(rc->objectsCreated, 1);
    EXPECT_TRUE(rc->calls.empty());
}

TEST_F(IntelExports, WithoutTheControlObjectNothingIsWritten) {
    struct Case {
        const char* name;
        std::function<void()> makeAbsent;
    };
    for (const Case& c : {
             Case{"creation refused", [this] { rc->createResult = E_FAIL; }},
             Case{"class not registered",
                  [] {
                      // The ProgID still resolves, but to a class for which this test registers no
                      // server.
                      vexa::comtest::registerProgIdValue("IgfxExt.CUIExternal",
                                                         "{11111111-2222-3333-4444-555555555555}");
                  }},
         }) {
        c.makeAbsent();
        const float gammas[3] = {1, 1, 1};
        // With the identity matrix gains of 0.1 are below the guard's floor of 0.3. The record
        // staying unchanged shows that the guard does not touch the caller's memory when there is
        // no control object.
        float record[7] = {0.0f, 1.0f, 2.2f, 0.1f, 0.1f, 0.1f, 0.0f};
        const float before[7] = {0.0f, 1.0f, 2.2f, 0.1f, 0.1f, 0.1f, 0.0f};
        EXPECT_EQ(SetCustom(2, identity, gammas, 1, record), 0) << c.name;
        EXPECT_EQ(std::memcmp(record, before, sizeof record), 0) << c.name;
        // Neither vendor: NVAPI is not available either.
        EXPECT_EQ(InitialGraphic(), 255) << c.name;
        // Type 0 returns 1 when an existing control object refuses the writes; without the object
        // it falls to the NVIDIA branch, which fails here.
        EXPECT_EQ(ResetGraphic(0), 0) << c.name;
        EXPECT_EQ(ResetGraphic(2), 0) << c.name;
        EXPECT_EQ(SetColorTest(2), 0) << c.name;
        EXPECT_TRUE(rc->calls.empty()) << c.name;
        // Undoes the case: the next one needs a working registration and a recorder without a
        // forced failure.
        SetUp();
    }
}

TEST_F(IntelExports, UnlistedTypesAndMissingTablesFailWithoutAnyCall) {
    float matrix[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float gammas[3] = {2.2f, 2.2f, 2.2f};
    float exps[4] = {1, 1, 1, 1};
    // The tables and points are valid, so in the first group of cases the type is the only reason
    // to refuse.
    std::vector<float> table(256, 2.2f);
    std::vector<float> points = {0, 0, 0, 0, 255, 1, 1, 1};
    struct Case {
        const char* name;
        std::function<int()> call;
        // Kept per case because SetColorTest answers an unlisted type with -1, while the other
        // exports return 0.
        int failure;
    };
    for (const Case& c : {
             Case{"ResetGraphic 3", [] { return int{ResetGraphic(3)}; }, 0},
             Case{"ResetGraphic 255", [] { return int{ResetGraphic(255)}; }, 0},
             Case{"SetGraphic 4", [&] { return int{SetGraphic(4, matrix, 2.2f, 2.2f, 2.2f, 1)}; },
                  0},
             Case{"SetCustom 8", [&] { return int{SetCustom(8, matrix, gammas, 1, nullptr)}; }, 0},
             Case{"SetCustom 0", [&] { return int{SetCustom(0, matrix, gammas, 1, nullptr)}; }, 0},
             Case{"ModifyGraphic 8", [&] { return int{ModifyGraphic(8, matrix, exps)}; }, 0},
             Case{"SetColorTest 0", [] { return SetColorTest(0); }, -1},
             Case{"SetColorTest 8", [] { return SetColorTest(8); }, -1},
             Case{"SetGraphicExp 1",
                  [&] {
                      return int{
                          SetGraphicExp(1, matrix, table.data(), table.data(), table.data(), 1)};
                  },
                  0},
             Case{"SetGraphicExp 8",
                  [&] {
                      return int{
                          SetGraphicExp(8, matrix, table.data(), table.data(), table.data(), 1)};
                  },
                  0},
             Case{"SetGraphicLUT 3",
                  [&] { return int{SetGraphicLUT(3, matrix, points.data(), 2, 1)}; }, 0},
             // A missing table is bad input, refused before any call.
             Case{"SetCustom without matrix",
                  [&] { return int{SetCustom(2, nullptr, gammas, 1, nullptr)}; }, 0},
             Case{"SetCustom without gammas",
                  [&] { return int{SetCustom(2, matrix, nullptr, 1, nullptr)}; }, 0},
             Case{"SetGraphic without matrix",
                  [] { return int{SetGraphic(8, nullptr, 1, 1, 1, 1)}; }, 0},
             Case{"SourceCSC without scales",
                  [&] { return int{SourceCSC(nullptr, matrix, gammas, 1)}; }, 0},
             Case{"SetLUT without blue",
                  [&] { return int{SetLUT(0, table.data(), table.data(), nullptr)}; }, 0},
             Case{"ModifyGraphic without exponents",
                  [&] { return int{ModifyGraphic(2, matrix, nullptr)}; }, 0},
             Case{"SetGraphicExp without red",
                  [&] {
                      return int{SetGraphicExp(2, matrix, nullptr, table.data(), table.data(), 1)};
                  },
                  0},
         }) {
        EXPECT_EQ(c.call(), c.failure) << c.name;
        // The refusal comes before the control object is even created, not merely before its first
        // call.
        EXPECT_EQ(rc->objectsCreated, 0) << c.name;
        EXPECT_TRUE(rc->calls.empty()) << c.name;
    }
}

TEST_F(IntelExports, NvidiaTypeFailsAsWithoutNvapiAndLeavesIntelAlone) {
    float matrix[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float gammas[3] = {2.2f, 2.2f, 2.2f};
    const float exps[4] = {1, 1, 1, 1};
    EXPECT_EQ(SetCustom(1, matrix, gammas, 1, nullptr), 0);
    EXPECT_EQ(SetGraphic(1, matrix, 2.2f, 2.2f, 2.2f, 1), 0);
    EXPECT_EQ(ModifyGraphic(1, matrix, exps), 0);
    EXPECT_EQ(ResetGraphic(1), 0);
    // Type 1 is a listed type, so the failure is 0 here and not the -1 of an unlisted one.
    EXPECT_EQ(SetColorTest(1), 0);
    EXPECT_EQ(rc->objectsCreated, 0);
}

TEST_F(IntelExports, ThreadAlreadyInTheOtherApartmentKeepsIt) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(ResetGraphic(2), 1);
    // Still multithreaded and counted once: the operation did not uninitialise it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // S_FALSE also counts as a successful initialisation, so two calls are needed before TearDown
    // can find the thread clean.
    CoUninitialize();
    CoUninitialize();
}

TEST_F(IntelExports, ThreadInTheSameApartmentKeepsItsCount) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(ResetGraphic(2), 1);
    // The refusal shows that the thread is still in its single-threaded apartment; one release too
    // many inside the export would let this call succeed. A refused call is not counted, so a
    // single CoUninitialize balances the test.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
}

}  // namespace
