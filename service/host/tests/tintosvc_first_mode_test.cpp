// The running TintoSvc's first visual-mode application on a laptop whose
// panel is driven through the simulated NVAPI library (a calibration record
// with 1024-entry tables and no Intel graphics control object). A
// visual-mode load addresses the display an earlier InitialGraphic of the
// process chose, so the first application's colour mode must be set before
// any visual-mode load, whichever pipe client or event comes first.
//
// The service runs with a preloaded library that holds InitialGraphic until
// the test lets it go (held_initial_graphic.cpp), so the interleaving of two
// commands is the test's choice, not the scheduler's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>

#include "file_contents.h"
#include "pipe_client.h"
#include "pipe_name.h"
#include "records/record_builder.h"
#include "registry/registry.h"
#include "sanitizer_runtimes.h"
#include "servicesystem/service_system.h"
#include "vexhue.h"

namespace tintosvc_test {
namespace {

namespace fs = std::filesystem;
using brenwick::BwBytes;
using brenwick::BwPipeClient;
using brenwick::LittleEndian32;
using testing::Each;
using testing::ElementsAre;
using testing::SizeIs;

constexpr std::uint16_t kAdjustVisualMode = 4;
constexpr char kIntelControlObject[] = "SOFTWARE\\Classes\\IgfxExt.CUIExternal";
// The simulated laptop's panel was made in this week and year.
constexpr std::uint8_t kPanelWeek = 0x12;
constexpr std::uint8_t kPanelYear = 0x1e;
constexpr char kPanelDisplayCall[] = "ColorControl 0x80061080 -> 0";

// A visual-mode change to sRGB with the record's own white: status 0 when it
// reaches the panel.
std::vector<BwBytes> visualModeRequest() {
    const VisualModeColorParameter parameters{0.0f, 1.0f, 2.2f, 1.0f, 1.0f, 1.0f, 6500};
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&parameters);
    return {LittleEndian32(0x8002), LittleEndian32(2), BwBytes(raw, raw + sizeof parameters),
            LittleEndian32(0)};
}

// The command's reply items from a connection of its own; none when the
// service did not answer.
std::vector<BwBytes> adjustVisualMode() {
    std::unique_ptr<BwPipeClient> client;
    std::vector<BwBytes> reply;
    if (BwPipeClient::Connect(brenwick::ServicePipePath(), client) == 0 &&
        client->SetReceiveTimeout(120s) == 0) {
        client->Call(kAdjustVisualMode, visualModeRequest(), reply);
    }
    return reply;
}

const std::vector<BwBytes> kApplied = {LittleEndian32(0)};

class TintoSvcFirstVisualMode : public testing::Test {
  protected:
    void SetUp() override {
        system_.makeSimulatedLaptop();
        ASSERT_EQ(vexa::registry::deleteKeyTree(kIntelControlObject), 0u);
        writeRecord({});
        fs::create_directories(held_);
    }

    void TearDown() override {
        release();
        if (HasFailure()) {
            std::cerr << "service log:\n"
                      << system_.serviceLog() << "NVAPI calls:\n"
                      << nvapiCalls();
        }
        if (service_) {
            service_->signal(SIGTERM);
            const auto status = service_->wait(30s);
            ASSERT_TRUE(status) << "TintoSvc did not stop within 30 s";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        }
    }

    // The panel's record beside the service, with 1024-entry tables.
    void writeRecord(vexa::recordgen::RecordFields fields) {
        fields.tableLength = 1024;
        fields.panelWeek = kPanelWeek;
        fields.panelYear = kPanelYear;
        const auto bytes = vexa::recordgen::buildRecord(fields);
        std::ofstream(system_.programFolder() / "DisplayColorProfile.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Starts the service with InitialGraphic held until release().
    void startService() {
        const std::string preload =
            vexa::testsupport::sanitizerRuntimes() + HELD_INITIAL_GRAPHIC_LIBRARY;
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        ::setenv("VEXA_HELD_INITIAL_GRAPHIC", held_.c_str(), 1);
        service_ = system_.startRunningService();
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("VEXA_HELD_INITIAL_GRAPHIC");
    }
    void release() { std::ofstream(held_ / "InitialGraphic.release"); }

    // The InitialGraphic calls that reached the preloaded library.
    std::size_t initialGraphicCalls() const {
        return vexa::testsupport::linesOf(
                   vexa::testsupport::readFileText((held_ / "InitialGraphic.calls").string()))
            .size();
    }
    std::string nvapiCalls() const {
        return vexa::testsupport::readFileText(
            (system_.root() / "run/vexa/display-sim/nvapi/calls.log").string());
    }
    std::vector<std::string> colorCalls() const {
        std::vector<std::string> calls;
        for (const std::string& line : vexa::testsupport::linesOf(nvapiCalls())) {
            if (line.starts_with("ColorControl")) {
                calls.push_back(line);
            }
        }
        return calls;
    }

    ServiceSystem system_;
    const fs::path held_ = system_.root() / "held";
    std::unique_ptr<ChildProcess> service_;
};

// The first command is held in its mode's InitialGraphic; the second waits
// for it instead of loading its visual mode on display 0, and both reach the
// panel. Later commands set no mode.
TEST_F(TintoSvcFirstVisualMode, ASecondCommandWaitsForTheFirstCommandsMode) {
    startService();
    auto first = std::async(std::launch::async, adjustVisualMode);
    ASSERT_TRUE(waitFor([&] { return initialGraphicCalls() == 1; }))
        << "the colour engine's InitialGraphic did not reach the preloaded library";
    auto second = std::async(std::launch::async, adjustVisualMode);
    EXPECT_EQ(second.wait_for(1s), std::future_status::timeout)
        << "the second visual mode was loaded before the first command's mode was set";
    release();
    EXPECT_EQ(first.get(), kApplied);
    EXPECT_EQ(second.get(), kApplied);

    EXPECT_EQ(adjustVisualMode(), kApplied);
    EXPECT_EQ(initialGraphicCalls(), 1u) << "one colour mode per service process";
    // The mode and three visual modes, every one on the panel's display.
    EXPECT_THAT(colorCalls(), SizeIs(4));
    EXPECT_THAT(colorCalls(), Each(kPanelDisplayCall));
}

// A mode that the engine's arithmetic fails on leaves the first step to the
// next command, which sets it before its own visual mode.
TEST_F(TintoSvcFirstVisualMode, AModeThatThrowsIsSetByTheNextCommand) {
    release();
    vexa::recordgen::RecordFields degenerate;
    degenerate.calibratedMode = 4;  // sRGB is fitted from the measured patches
    degenerate.measuredPatches.fill(0.0f);
    writeRecord(degenerate);
    startService();
    const std::int32_t engineException = -100;
    EXPECT_EQ(adjustVisualMode(), std::vector<BwBytes>{LittleEndian32(engineException)});
    ASSERT_EQ(initialGraphicCalls(), 0u) << "the mode did not fail before InitialGraphic";

    writeRecord({});
    EXPECT_EQ(adjustVisualMode(), kApplied);
    EXPECT_EQ(initialGraphicCalls(), 1u);
    EXPECT_THAT(colorCalls(), ElementsAre(kPanelDisplayCall, kPanelDisplayCall));
}

}  // namespace
}  // namespace tintosvc_test
