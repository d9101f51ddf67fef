// The DRM/KMS backend against a fake of the kernel's KMS colour ioctls on a
// umockdev testbed: the blobs it commits byte for byte, the TEST_ONLY commit
// before the real one, the legacy gamma path, and refusals that leave the
// CRTC as it was. Then both vendor shims through libvexgpu onto the same
// fake card.
#include <gtest/gtest.h>
#include <xf86drm.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "color_tables.h"
#include "drm_backend.h"
#include "fake_kms.h"
#include "fixtures/edid_builder.h"
#include "fixtures/simulated_machine.h"
#include "kms_testbed.h"
#include "program_run.h"
#include "simulated_panel.h"
#include "state_file.h"
#include "temporary_folder.h"
#include "vexgpu.h"

namespace {

namespace fs = std::filesystem;
using vexa::displays::ColorLoad;
using vexa::displays::ColorMatrix;
using vexa::displays::GammaRamp;
using vexa::displaytest::fakeKms;
using vexa::displaytest::KmsTestbed;

// drm_color_lut entries as the kernel reads them: red, green, blue, reserved,
// each 16-bit little-endian.
std::vector<std::uint8_t> lutBytes(const GammaRamp& ramp) {
    // Shifting the values out low byte first keeps the result independent of the host's byte
    // order: 0x1234 becomes 34 12. An entry takes 8 bytes, so 1024 entries make 8192.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        for (const std::uint16_t v : {ramp.red[i], ramp.green[i], ramp.blue[i], std::uint16_t(0)}) {
            bytes.push_back(static_cast<std::uint8_t>(v));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return bytes;
}

// Nine 64-bit values, each low byte first, 72 bytes in all. 1.0, which is 0x0000000100000000,
// becomes 00 00 00 00 01 00 00 00.
std::vector<std::uint8_t> ctmBytes(const std::array<std::uint64_t, 9>& coefficients) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint64_t v : coefficients) {
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    return bytes;
}

// The testbed and the fake KMS state are shared by the whole process, so the state is reset before
// and after each test; otherwise an error or a blob set by one test would reach the next.
class DrmBackendTest : public testing::Test {
  protected:
    // Tests that loop over cases call this again by hand, so that each case starts from a fresh
    // card.
    void SetUp() override {
        ASSERT_EQ(KmsTestbed::instance().error(), "");
        fakeKms().reset();
    }
    void TearDown() override { fakeKms().reset(); }

    // On refusal the result is null and the reason is in error.
    std::unique_ptr<vexa::displays::DisplayColorBackend> open(std::string& error) {
        return vexa::displays::openDrmBackend(card_, "eDP-1", error);
    }

    const std::string card_ = KmsTestbed::kCardPath;
};

// The top bit is the sign and the rest the magnitude, not two's complement: 0.25 * 2^32 is
// 0x40000000, so -0.25 is that with bit 63 set.
TEST(CtmCoefficient, IsS31Dot32SignMagnitude) {
    const struct {
        double value;
        std::uint64_t fixed;
    } cases[] = {{1.0, 0x0000000100000000ull},   {1.5, 0x0000000180000000ull},
                 {-0.25, 0x8000000040000000ull}, {0.0, 0},
                 {-2.0, 0x8000000200000000ull},  {1.0 / 3.0, 0x0000000055555555ull}};
    for (const auto& c : cases) {
        EXPECT_EQ(vexa::displays::ctmCoefficient(c.value), c.fixed) << c.value;
        // A third times 2^32 is 1431655765.33 and loses its fraction, so the way back is off by
        // about 8e-11. That is why the comparison allows 1e-9.
        EXPECT_NEAR(vexa::displays::ctmValue(c.fixed), c.value, 1e-9) << c.value;
    }
}

// Loads all three stages at once and follows them to the fake's blobs, then reads them back
// through the backend.
TEST_F(DrmBackendTest, CommitsTheWholePipelineAfterATestOnlyCommit) {
    std::string error;
    auto backend = open(error);
    ASSERT_NE(backend, nullptr) << error;
    EXPECT_EQ(backend->outputName(), "eDP-1");
    const auto caps = backend->capabilities();
    EXPECT_EQ(caps.gammaSize, 1024u);
    EXPECT_EQ(caps.degammaSize, 33u);
    EXPECT_TRUE(caps.matrix);

    // The channels get different slopes, 1, 0.7 and 0.9, so swapped channels would show in the
    // bytes.
    const GammaRamp gamma = vexa::displays::rampFromCurve(
        1024, [](int channel, double x) { return channel == 0 ? x : x * (0.5 + 0.2 * channel); });
    const GammaRamp degamma =
        vexa::displays::rampFromCurve(33, [](int, double x) { return x * x; });
    ColorMatrix matrix;
    // Mixes fractions, negative numbers and zeros, and is not symmetric, so a transposed matrix or
    // a lost sign changes the blob.
    matrix.coefficients = {1.5, -0.25, 0.0, 0.0, 1.0, 0.0, -2.0, 0.0, 1.0 / 3.0};
    ASSERT_TRUE(backend->load({degamma, matrix, gamma}).ok);

    // Exactly two commits, in this order: the trial, then the one with flags 0 that takes effect.
    EXPECT_EQ(fakeKms().commitFlags, (std::vector<std::uint32_t>{DRM_MODE_ATOMIC_TEST_ONLY, 0}));
    EXPECT_EQ(fakeKms().blobOf("GAMMA_LUT"), lutBytes(gamma));
    EXPECT_EQ(fakeKms().blobOf("DEGAMMA_LUT"), lutBytes(degamma));
    // The coefficients are expected row by row, in the order they were given above.
    EXPECT_EQ(fakeKms().blobOf("CTM"),
              ctmBytes({0x0000000180000000ull, 0x8000000040000000ull, 0, 0, 0x0000000100000000ull,
                        0, 0x8000000200000000ull, 0, 0x0000000055555555ull}));

    const auto state = backend->readBack(error);
    ASSERT_TRUE(state) << error;
    // Ramps are 16-bit on both sides and come back exactly. The matrix passes through fixed point,
    // so its last coefficient is compared with a tolerance.
    EXPECT_EQ(state->gamma, gamma);
    EXPECT_EQ(state->degamma, degamma);
    ASSERT_TRUE(state->matrix);
    EXPECT_NEAR(state->matrix->coefficients[8], 1.0 / 3.0, 1e-9);
}

// One case fails the trial and two fail the real commit. A failed trial must end the load, so it
// leaves one recorded commit; the other two leave two.
TEST_F(DrmBackendTest, RefusedCommitsLeaveTheCrtcAsItWas) {
    const GammaRamp gamma = vexa::displays::linearRamp(1024);
    ColorMatrix swap;
    swap.coefficients = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    const struct {
        const char* what;
        int testOnlyError, commitError;
        std::size_t commits;
        const char* message;
    } cases[] = {
        {"the driver cannot show it", EINVAL, 0, 1, "(test): Invalid argument"},
        {"master lost before the commit", 0, EACCES, 2, "(commit): Permission denied"},
        {"the display is busy", 0, EBUSY, 2, "(commit): Device or resource busy"},
    };
    for (const auto& c : cases) {
        // Clears the recorded flags and the errors of the case before, which would otherwise be
        // counted here.
        SetUp();
        std::string error;
        auto backend = open(error);
        ASSERT_NE(backend, nullptr) << error;
        // The errors are set only after the backend has opened, so that it is the load that meets
        // them.
        fakeKms().testOnlyError = c.testOnlyError;
        fakeKms().commitError = c.commitError;
        const auto outcome = backend->load({std::nullopt, swap, gamma});
        EXPECT_FALSE(outcome.ok) << c.what;
        EXPECT_NE(outcome.error.find(c.message), std::string::npos)
            << c.what << ": " << outcome.error;
        EXPECT_EQ(fakeKms().commitFlags.size(), c.commits) << c.what;
        // The fake stores properties only when a real commit succeeds, so an empty map after the
        // reset means that neither attempt changed the CRTC.
        EXPECT_TRUE(fakeKms().crtcProperties.empty()) << c.what << ": nothing applied";
    }
}

// The sizes must match the output's 1024 gamma and 33 de-gamma entries exactly, and a CTM has nine
// coefficients with no place for offsets.
TEST_F(DrmBackendTest, RequestsTheOutputCannotHoldAreRefusedBeforeAnyCommit) {
    std::string error;
    auto backend = open(error);
    ASSERT_NE(backend, nullptr) << error;
    ColorMatrix withOffsets;
    withOffsets.offsets = {0.1, 0, 0};
    const struct {
        const char* what;
        ColorLoad request;
    } cases[] = {
        {"gamma of the wrong size", {std::nullopt, std::nullopt, vexa::displays::linearRamp(256)}},
        {"de-gamma of the wrong size",
         {vexa::displays::linearRamp(1024), std::nullopt, std::nullopt}},
        {"matrix offsets", {std::nullopt, withOffsets, std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(backend->load(c.request).ok) << c.what;
    }
    // Not even a trial commit was sent: the fake records the flags of refused commits too.
    EXPECT_TRUE(fakeKms().commitFlags.empty());
}

// Being busy and lacking the right are different errno values, and both must end in the same
// message with the system's text after it.
TEST_F(DrmBackendTest, WithoutMasterRightsTheCardIsNotUsed) {
    for (const int refusal : {EBUSY, EACCES}) {
        SetUp();
        fakeKms().masterError = refusal;
        std::string error;
        EXPECT_EQ(open(error), nullptr);
        EXPECT_NE(error.find("cannot become DRM master"), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(refusal)), std::string::npos) << error;
    }
}

// The backend takes DRM master for a load only: a display server that
// starts later can take the card, and a load while another program holds it
// fails clearly and works once the card is free again.
TEST_F(DrmBackendTest, MasterIsHeldForALoadOnly) {
    std::string error;
    auto backend = open(error);
    ASSERT_NE(backend, nullptr) << error;
    EXPECT_FALSE(fakeKms().master) << "master dropped after opening";
    // A ramp other than the linear one, so that the refused linear loads below would show if they
    // reached the CRTC.
    const GammaRamp dim =
        vexa::displays::rampFromCurve(1024, [](int, double x) { return 0.75 * x; });
    ASSERT_TRUE(backend->load({std::nullopt, std::nullopt, dim}).ok);
    EXPECT_FALSE(fakeKms().master) << "master dropped after the load";
    // The bytes of the last good load, which must outlast both refusals.
    const auto loaded = fakeKms().blobOf("GAMMA_LUT");

    for (const int refusal : {EBUSY, EACCES}) {
        // From here on the fake refuses SET_MASTER. The backend stays open, so each load has to
        // ask for master again.
        fakeKms().masterError = refusal;
        fakeKms().commitFlags.clear();
        const auto outcome =
            backend->load({std::nullopt, std::nullopt, vexa::displays::linearRamp(1024)});
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.error.find("another program owns the display (" +
                                     std::string(std::strerror(refusal)) + ")"),
                  std::string::npos)
            << outcome.error;
        EXPECT_TRUE(fakeKms().commitFlags.empty()) << "no commit without master";
        EXPECT_EQ(fakeKms().blobOf("GAMMA_LUT"), loaded);
        const auto state = backend->readBack(error);
        ASSERT_TRUE(state) << "reading needs no master: " << error;
        EXPECT_EQ(state->gamma, dim);
    }
    // The same backend object must recover without being reopened.
    fakeKms().masterError = 0;
    ASSERT_TRUE(backend->load({std::nullopt, std::nullopt, vexa::displays::linearRamp(1024)}).ok);
    EXPECT_EQ(fakeKms().blobOf("GAMMA_LUT"), lutBytes(vexa::displays::linearRamp(1024)));
    EXPECT_FALSE(fakeKms().master);
}

// The kernel lists GAMMA_LUT but refuses the atomic interface to some
// programs: those get the legacy table of the CRTC's gamma size.
TEST_F(DrmBackendTest, AtomicRefusedToTheProcessMeansTheLegacyTable) {
    // The fake refuses only the atomic client capability; the CRTC still lists its colour
    // properties. The backend therefore reports the CRTC's 256 entries and not the 1024 of
    // GAMMA_LUT.
    fakeKms().atomicError = EOPNOTSUPP;
    std::string error;
    auto backend = open(error);
    ASSERT_NE(backend, nullptr) << error;
    EXPECT_EQ(backend->capabilities().gammaSize, 256u);
    EXPECT_EQ(backend->capabilities().degammaSize, 0u);
    const GammaRamp gamma = vexa::displays::rampFromCurve(256, [](int, double x) { return x * x; });
    ASSERT_TRUE(backend->load({std::nullopt, std::nullopt, gamma}).ok);
    EXPECT_TRUE(fakeKms().commitFlags.empty()) << "no atomic commit";
    // Three channels of 256 values each, stored one after another.
    EXPECT_EQ(fakeKms().legacyGamma.size(), 3u * 256);
    // The fake turns a legacy table into a GAMMA_LUT blob, here of 256 entries, and sets CTM and
    // DEGAMMA_LUT to 0.
    EXPECT_EQ(fakeKms().blobOf("GAMMA_LUT"), lutBytes(gamma)) << "the kernel's GAMMA_LUT";
    EXPECT_EQ(fakeKms().crtcProperties["CTM"], 0u);

    // Another program commits GAMMA_LUT atomically: the read-back shows that,
    // not the legacy table the kernel still answers the legacy read with.
    const GammaRamp other = vexa::displays::linearRamp(1024);
    const auto otherBytes = lutBytes(other);
    // The blob is put in by hand under an id clear of those the fake hands out, which start at
    // 200. It has 1024 entries, so the read-back must take its size from the blob and not from the
    // legacy table.
    fakeKms().blobs[999] = otherBytes;
    fakeKms().crtcProperties["GAMMA_LUT"] = 999;
    const auto state = backend->readBack(error);
    ASSERT_TRUE(state) << error;
    EXPECT_EQ(state->gamma, other);
    // Value 0 means no blob is set. The legacy table still holds the squared curve, so a read-back
    // that used it would fail here.
    fakeKms().crtcProperties["GAMMA_LUT"] = 0;
    const auto reset = backend->readBack(error);
    ASSERT_TRUE(reset) << error;
    EXPECT_EQ(reset->gamma, vexa::displays::linearRamp(256)) << "no GAMMA_LUT: the identity";
}

// No entry or a single one describes no curve, and 1 << 20 entries of 8 bytes would be a table of
// 8 MiB. Opening must fail with the size named in the message.
TEST_F(DrmBackendTest, AbsurdTableSizesAreRefused) {
    for (const std::uint64_t size : {0ull, 1ull, 1ull << 20}) {
        SetUp();
        fakeKms().gammaSize = size;
        std::string error;
        EXPECT_EQ(open(error), nullptr) << size;
        EXPECT_NE(error.find("gamma size"), std::string::npos) << error;
    }
    // The same rule on the legacy path, where the size comes from the CRTC and not from a
    // property.
    SetUp();
    fakeKms().colorProperties = false;
    fakeKms().legacyGammaSize = 0;
    std::string error;
    EXPECT_EQ(open(error), nullptr);
    EXPECT_NE(error.find("gamma size of 0"), std::string::npos) << error;
}

TEST_F(DrmBackendTest, DriversWithoutGammaLutGetTheLegacyTable) {
    // The fake now lists no properties and refuses the atomic capability with EINVAL, so only the
    // legacy table is left.
    fakeKms().colorProperties = false;
    std::string error;
    auto backend = open(error);
    ASSERT_NE(backend, nullptr) << error;
    const auto caps = backend->capabilities();
    EXPECT_EQ(caps.gammaSize, 256u);
    EXPECT_EQ(caps.degammaSize, 0u);
    EXPECT_FALSE(caps.matrix);

    // The channels are x, x/2 and x/3, so a wrong channel order would show.
    const GammaRamp gamma =
        vexa::displays::rampFromCurve(256, [](int channel, double x) { return x / (channel + 1); });
    ASSERT_TRUE(backend->load({std::nullopt, std::nullopt, gamma}).ok);
    // The legacy table holds all of red, then all of green, then all of blue, unlike the
    // interleaved entries of a GAMMA_LUT blob.
    std::vector<std::uint16_t> expected = gamma.red;
    expected.insert(expected.end(), gamma.green.begin(), gamma.green.end());
    expected.insert(expected.end(), gamma.blue.begin(), gamma.blue.end());
    EXPECT_EQ(fakeKms().legacyGamma, expected);
    EXPECT_TRUE(fakeKms().commitFlags.empty()) << "no atomic commit";
    const auto state = backend->readBack(error);
    ASSERT_TRUE(state) << error;
    EXPECT_EQ(state->gamma, gamma);

    // The legacy interface has no matrix. The whole load must fail, even though its gamma alone
    // would be accepted.
    ColorMatrix swap;
    swap.coefficients = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_FALSE(backend->load({std::nullopt, swap, gamma}).ok);

    // A display server took the card over: the table is refused, not mixed.
    fakeKms().masterError = EBUSY;
    const auto refused =
        backend->load({std::nullopt, std::nullopt, vexa::displays::linearRamp(256)});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("another program owns the display (Device or resource busy)"),
              std::string::npos)
        << refused.error;
    // The table is still the one from the successful load, so neither refused load wrote anything.
    EXPECT_EQ(fakeKms().legacyGamma, expected);
}

TEST_F(DrmBackendTest, TheConnectorMustBeConnectedAndDriven) {
    std::string error;
    // The fake does have an HDMI-A-1 connector, but it is disconnected and has no encoder, so no
    // CRTC can be found for it.
    EXPECT_EQ(vexa::displays::openDrmBackend(card_, "HDMI-A-1", error), nullptr);
    EXPECT_NE(error.find("no CRTC"), std::string::npos) << error;
    EXPECT_EQ(vexa::displays::openDrmBackend(card_ + ".missing", "eDP-1", error), nullptr);
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// libvexgpu, the COM runtime and the NVAPI loader reach the fake card through
// the real shims registered in a temporary system root; the root's card file
// is served by the testbed's card.
class DrmThroughTheShimsTest : public DrmBackendTest {
  protected:
    // The base class resets the fake first, then the root is filled: the machine's card and
    // connectors, the configuration that picks the drm backend, and a card file.
    void SetUp() override {
        DrmBackendTest::SetUp();
        root_ = temporary_.path() / "root";
        vexa::fixtures::SimulatedMachine machine(root_.string());
        machine.addCard(0, "i915");
        machine.addConnector(0, "eDP-1", true, vexa::fixtures::buildEdid({}));
        fs::create_directories(root_ / "dev/dri");
        fs::create_directories(root_ / "etc/vexa");
        // An ordinary file of one byte stands where the device node would be; the testbed then
        // answers for descriptors opened on it.
        std::ofstream(root_ / "dev/dri/card0").put('\0');
        std::ofstream(root_ / "etc/vexa/display.conf") << "backend = drm\n";
        ASSERT_TRUE(KmsTestbed::instance().serveDescriptorsOf((root_ / "dev/dri/card0").string()));
        ::setenv("VEXA_ROOT", root_.c_str(), 1);
    }
    // Undoes SetUp in reverse: the variable first, then the served path, then the fake's state.
    void TearDown() override {
        ::unsetenv("VEXA_ROOT");
        KmsTestbed::instance().serveDescriptorsOf("");
        DrmBackendTest::TearDown();
    }

    // Runs the registration program as a child process and takes its exit code as the verdict. A
    // failure returns from this helper only, and the test goes on to its own checks.
    void registerShims(const std::vector<std::string>& options) {
        std::vector<std::string> argv{vexa::testsupport::builtProgram("vexa-register-display")};
        argv.insert(argv.end(), options.begin(), options.end());
        const vexa::testsupport::ProgramRun registered = vexa::testsupport::runProgram(argv);
        ASSERT_EQ(registered.exitCode, 0) << registered.output();
    }

    vexa::testsupport::TemporaryFolder temporary_{"vexa-drm"};
    fs::path root_;
};

TEST_F(DrmThroughTheShimsTest, BothVendorPathsReachTheCrtc) {
    // Nine coefficients row by row, followed by three offsets, which are zero here because the CTM
    // cannot carry any.
    const float matrix[12] = {0.9f, 0.1f, 0.0f, 0.05f, 0.9f, 0.05f, 0.0f, 0.1f, 0.9f, 0, 0, 0};
    const float gammas[3] = {2.2f, 2.2f, 2.2f};

    // 1024-entry records: NVAPI alone; input table, matrix and output table.
    registerShims({"--nvapi-only"});
    ASSERT_EQ(InitialGraphic(), 1);
    ASSERT_EQ(SetCustom(1, matrix, gammas, 2, nullptr), 1);
    // The last commit is a real one and not a trial, so the blobs below are in effect.
    EXPECT_EQ(fakeKms().commitFlags.back(), 0u);
    // Table entries take 8 bytes: 33 of them make 264 bytes for de-gamma, and 1024 make 8192 for
    // gamma.
    EXPECT_EQ(fakeKms().blobOf("DEGAMMA_LUT").size(), 33u * 8);
    EXPECT_EQ(fakeKms().blobOf("GAMMA_LUT").size(), 1024u * 8);
    std::array<std::uint64_t, 9> ctm;
    for (int i = 0; i < 9; ++i) {
        // The expected values are made from the same floats: 0.9f widened to double is not 0.9,
        // and the blob is compared byte by byte.
        ctm[i] = vexa::displays::ctmCoefficient(matrix[i]);
    }
    EXPECT_EQ(fakeKms().blobOf("CTM"), ctmBytes(ctm));

    // 256-entry records: the control object's ramp becomes the whole
    // response; the linear reset is the identity at the output's size.
    registerShims({});
    ASSERT_EQ(InitialGraphic(), 2);
    ASSERT_EQ(ResetGraphic(2), 1);
    EXPECT_EQ(fakeKms().blobOf("GAMMA_LUT"), lutBytes(vexa::displays::linearRamp(1024)));
    // The first half of the test left a de-gamma table on the CRTC, so 0 here shows that it was
    // removed and not merely unset from the start.
    EXPECT_EQ(fakeKms().crtcProperties["DEGAMMA_LUT"], 0u) << "de-gamma switched off";
    ASSERT_EQ(ResetGraphic(0), 1);
    EXPECT_EQ(fakeKms().crtcProperties["CTM"], 0u) << "the identity switches the matrix off";
}

// A card that goes away (its driver unloaded, the GPU unplugged) is a clear
// error, and the same backend works again once the card is back.
TEST_F(DrmThroughTheShimsTest, AGoneCardIsReportedAndFoundAgain) {
    // The backend is opened on the card file itself, without the shims, so the file can be taken
    // away and put back under it.
    const std::string card = (root_ / "dev/dri/card0").string();
    std::string error;
    auto backend = vexa::displays::openDrmBackend(card, "eDP-1", error);
    ASSERT_NE(backend, nullptr) << error;
    const GammaRamp gamma = vexa::displays::linearRamp(1024);

    // Removing the file stands for the device node going away. Both loading and reading must
    // notice, and no commit may be sent.
    fs::remove(card);
    const auto lost = backend->load({std::nullopt, std::nullopt, gamma});
    EXPECT_FALSE(lost.ok);
    EXPECT_NE(lost.error.find("the display device " + card + " has gone"), std::string::npos)
        << lost.error;
    EXPECT_FALSE(backend->readBack(error));
    EXPECT_NE(error.find("has gone"), std::string::npos) << error;
    EXPECT_TRUE(fakeKms().commitFlags.empty());

    // A new file at the same path is enough: the backend that reported the loss works again
    // without being reopened.
    std::ofstream(card).put('\0');
    ASSERT_TRUE(backend->load({std::nullopt, std::nullopt, gamma}).ok);
    EXPECT_EQ(fakeKms().blobOf("GAMMA_LUT"), lutBytes(gamma));
    ASSERT_TRUE(backend->readBack(error)) << error;
}

// Takes both vendor paths to the simulated panel in place of the fake card, so no commit may
// arrive there.
TEST_F(DrmThroughTheShimsTest, BothVendorPathsReachTheSimulatedPanel) {
    // Overwrites the drm setting that SetUp wrote, before anything reads the configuration through
    // the shims.
    std::ofstream(root_ / "etc/vexa/display.conf") << "backend = sim\n";
    const float matrix[12] = {0.9f, 0.1f, 0.0f, 0.05f, 0.9f, 0.05f, 0.0f, 0.1f, 0.9f, 0, 0, 0};
    const float gammas[3] = {2.2f, 2.2f, 2.2f};
    // Opens the panel anew for each reading, so the state must come from what the shims stored. A
    // failed reading is recorded, and an empty state is returned so that the caller has something
    // to inspect.
    const auto panelState = [] {
        std::string error;
        auto state = vexa::displays::openSimulatedPanel()->readBack(error);
        EXPECT_TRUE(state) << error;
        return state.value_or(vexa::displays::ColorState{});
    };

    registerShims({"--nvapi-only"});
    ASSERT_EQ(InitialGraphic(), 1);
    ASSERT_EQ(SetCustom(1, matrix, gammas, 2, nullptr), 1);
    EXPECT_TRUE(fs::exists(root_ / "run/vexa/display-sim/nvapi/color-block.bin"));
    auto state = panelState();
    // Both stages are optional, and the lines below dereference them.
    ASSERT_TRUE(state.matrix && state.degamma);
    // The coefficient has to come back as exactly the float that went in, widened to double.
    EXPECT_EQ(state.matrix->coefficients[1], double(0.1f));
    // Entry 100 of a linear 1024-entry ramp is about 6406, just above the limit of 6400, while the
    // sRGB decoding brings it down to roughly 630. A linear table would fail here.
    EXPECT_LT(state.degamma->green[100], 100u * 64u) << "the sRGB decoding lowers dark levels";

    registerShims({});
    ASSERT_EQ(InitialGraphic(), 2);
    ASSERT_EQ(ResetGraphic(0), 1);
    EXPECT_TRUE(fs::exists(root_ / "run/vexa/display-sim/intel/gamma-ramp.bin"));
    state = panelState();
    // After the reset all stages must be neutral, with nothing left of the matrix and de-gamma
    // loaded before.
    EXPECT_EQ(state.gamma, vexa::displays::linearRamp(1024));
    EXPECT_EQ(state.degamma, vexa::displays::linearRamp(1024));
    EXPECT_EQ(state.matrix, vexa::displays::ColorMatrix{});
    EXPECT_TRUE(fakeKms().commitFlags.empty()) << "the card was not touched";
}

}  // namespace
