// What one apply may spend on colord: which backend choices share one apply
// (the rule of colord_apply.h), and a whole SetColor through the real engine
// and the Intel display shim against a colord that answers each call slowly
// but in time, which used to get 2 s at each of the vendor path's steps.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "colord_apply.h"
#include "fixtures/simulated_laptop.h"
#include "private_colord.h"
#include "program_run.h"
#include "records/record_builder.h"
#include "registry/registry.h"
#include "servicesystem/service_system.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vexa::displays::ColordApply;
using vexa::displays::ColordApplyScope;
using vexa::displays::endColordStep;
using vexa::displays::joinColordApply;

// One step of an apply: its backend chosen, then released after `loads`.
std::shared_ptr<ColordApply> step(bool loads) {
    auto apply = joinColordApply();
    if (loads) {
        apply->markLoaded();
    }
    endColordStep(apply);
    return apply;
}

TEST(ColordApplyRule, WhichChoicesShareOneApply) {
    struct Case {
        const char* name;
        bool firstLoads;
        std::chrono::milliseconds pause;
        bool otherThread;
        bool shared;
    };
    const Case cases[] = {
        {"a step that loaded nothing, then the next at once", false, 0ms, false, true},
        {"a step that loaded: the apply is over", true, 0ms, false, false},
        {"a pause longer than between two steps", false, 400ms, false, false},
        {"the next step on another thread", false, 0ms, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = step(c.firstLoads);
        std::this_thread::sleep_for(c.pause);
        std::shared_ptr<ColordApply> next;
        if (c.otherThread) {
            std::thread([&] { next = step(true); }).join();
        } else {
            next = step(true);
        }
        EXPECT_EQ(next == first, c.shared);
        if (!c.shared) {
            EXPECT_GT(next->deadline().end(), first->deadline().end())
                << "a new apply gets the whole budget from its own start";
        }
    }
}

// The service gives each pipe client a thread of its own, and a new thread
// often gets the identity of one that just ended: a step a client's thread
// left open is not the next client's.
TEST(ColordApplyRule, AThreadThatEndedLeavesItsStepToNoOtherThread) {
    for (int i = 0; i < 20; ++i) {
        std::shared_ptr<ColordApply> first, next;
        std::thread([&] { first = step(false); }).join();
        std::thread([&] { next = step(true); }).join();
        ASSERT_NE(next, first) << "round " << i;
    }
}

TEST(ColordApplyRule, AScopeIsOneApplyUntilItEnds) {
    std::shared_ptr<ColordApply> inside;
    {
        const ColordApplyScope oneApply;
        std::this_thread::sleep_for(10ms);
        const auto started = std::chrono::steady_clock::now();
        inside = step(true);
        EXPECT_GE(inside->deadline().end(), started + vexa::displays::kColordBudget)
            << "the budget starts at the first choice, not at the scope";
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(step(true), inside) << "loads and pauses inside the scope do not end it";
        EXPECT_EQ(step(false), inside);
    }
    EXPECT_NE(step(false), inside) << "after the scope, a new apply";
}

class DesktopBudgetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        laptop_.installPrograms({"vexacolor"});
        laptop_.addPanel();
        laptop_.writeBeside("DisplayColorProfile.bin", vexa::recordgen::buildRecord({}));
        laptop_.registerDriver({"vexa-register-display"});
        bus_.emplace(folder_);
    }

    void setBackend(const std::string& backend) {
        fs::create_directories(root_ / "etc/vexa");
        std::ofstream(root_ / "etc/vexa/display.conf") << "backend = " << backend << "\n";
    }

    // A stand-in colord with the panel's KWin device whose listing and
    // import each take `seconds`.
    void startSlowColord(double seconds) {
        const std::string sleep = "import time; time.sleep(" + std::to_string(seconds) + "); ";
        const fs::path standIn = folder_ / "slow_colord.py";
        vexa::vexacolor::fixture::writeKwinStandIn(
            standIn, sleep + "ret = [\"/org/freedesktop/ColorManager/devices/kwin\"]",
            sleep + "ret = \"/\"");
        if (!bus_->startStandIn(standIn)) {
            GTEST_SKIP() << "the stand-in colord needs python3-dbusmock";
        }
    }

    struct TimedRun {
        vexa::testsupport::ProgramRun run;
        std::chrono::steady_clock::duration took;
    };

    // `vexacolor apply srgb`: SetColorMode through the engine, whose Intel
    // path makes two control objects of the display shim.
    TimedRun applySrgb() {
        const auto started = std::chrono::steady_clock::now();
        auto run = vexa::testsupport::runProgram(
            {laptop_.program("vexacolor").string(), "apply", "srgb"},
            {{"VEXA_ROOT", root_.string()}, {"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
        return {std::move(run), std::chrono::steady_clock::now() - started};
    }

    std::size_t profileFiles() const {
        std::error_code ec;
        const auto files = fs::directory_iterator(root_ / "var/lib/vexa/desktop-profiles", ec);
        return ec ? 0 : static_cast<std::size_t>(std::distance(fs::begin(files), fs::end(files)));
    }

    vexa::testsupport::TemporaryFolder temporary_{"desktop-budget"};
    const fs::path& folder_ = temporary_.path();
    vexa::fixtures::SimulatedLaptop laptop_{folder_, vexa::testsupport::buildTree()};
    const fs::path& root_ = laptop_.root();
    std::optional<vexa::vexacolor::fixture::PrivateSystemBus> bus_;
};

// The budget, with room for starting the program and loading the engine.
constexpr auto kBound = vexa::displays::kColordBudget + 600ms;

TEST_F(DesktopBudgetTest, OneSetColorSpendsAtMostTheBudgetOnASlowColord) {
    struct Case {
        const char* name;
        const char* backend;
        double secondsPerCall;
        const char* said;  // the step where the time ran out
    };
    // Each step alone would be in time; before, the second control object's
    // choice asked colord again with 2 s of its own (2.8 s, 3.2 s, 3.9 s).
    const Case cases[] = {
        {"0.8 s a call, desktop", "desktop", 0.8, "colord: importing "},
        {"1.2 s a call, auto", "auto", 1.2, "colord: listing colord's displays: "},
        {"1.9 s a call, desktop", "desktop", 1.9, "colord: listing colord's displays: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setBackend(c.backend);
        startSlowColord(c.secondsPerCall);
        if (IsSkipped()) {
            return;
        }
        const auto [applied, took] = applySrgb();
        bus_->stopColord();
        EXPECT_EQ(applied.exitCode, 1) << applied.output();
        for (const std::string& said :
             {std::string(c.said),
              std::string("colord did not answer in time (the 2 s one apply may spend on colord "
                          "ran out)")}) {
            EXPECT_NE(applied.output().find(said), std::string::npos) << applied.output();
        }
        EXPECT_LT(took, kBound) << applied.output();
        EXPECT_EQ(profileFiles(), 0u) << "no profile left behind";
    }
}

TEST_F(DesktopBudgetTest, TheNextApplyPublishesOnceColordIsQuickAgain) {
    setBackend("auto");
    startSlowColord(0.8);
    if (IsSkipped()) {
        return;
    }
    const auto slow = applySrgb();
    bus_->stopColord();
    ASSERT_EQ(slow.run.exitCode, 1) << slow.run.output();
    ASSERT_TRUE(fs::exists(root_ / "run/vexa/colord-silent")) << "the slow colord was marked";

    // A colord started since is not the one that was silent.
    if (!bus_->startColord()) {
        GTEST_SKIP() << "colord needs root and /usr/libexec/colord (package colord)";
    }
    const auto created = vexa::testsupport::runProgram(
        {"/usr/bin/dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.ColorManager",
         "/org/freedesktop/ColorManager", "org.freedesktop.ColorManager.CreateDevice",
         "string:eDP-1", "string:normal", "dict:string:string:Kind,display,Embedded,true"},
        {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
    ASSERT_EQ(created.exitCode, 0) << created.output();
    const auto [quick, took] = applySrgb();
    EXPECT_EQ(quick.exitCode, 0) << quick.output();
    EXPECT_NE(quick.output().find("is the default of eDP-1"), std::string::npos) << quick.output();
    EXPECT_EQ(profileFiles(), 1u);
    EXPECT_LT(took, kBound) << quick.output();
}

// colord took the new profile but refused the next step: the profile is
// deleted from colord again, as its file is from disk, so nothing stale
// stays registered.
TEST_F(DesktopBudgetTest, APublicationThatFailsAfterTheImportLeavesNoProfileInColord) {
    setBackend("desktop");
    const fs::path deleted = folder_ / "deleted";
    const fs::path standIn = folder_ / "refusing_colord.py";
    // The device refuses AddProfile (it has no such method); colord's
    // DeleteProfile writes down what it was asked to delete.
    // (The code sits in a single-quoted Python literal of the template.)
    vexa::vexacolor::fixture::writeKwinStandIn(
        standIn, R"(ret = ["/org/freedesktop/ColorManager/devices/kwin"])",
        R"py(self.AddMethod("org.freedesktop.ColorManager", "DeleteProfile", "o", "", )py"
        R"py("open(\')py" +
            deleted.string() +
            R"py(\', \'w\').write(args[0])"); ret = "/org/freedesktop/ColorManager/profiles/new")py");
    if (!bus_->startStandIn(standIn)) {
        GTEST_SKIP() << "the stand-in colord needs python3-dbusmock";
    }
    const auto [applied, took] = applySrgb();
    bus_->stopColord();
    EXPECT_EQ(applied.exitCode, 1) << applied.output();
    EXPECT_NE(applied.output().find("colord: adding the profile to "), std::string::npos)
        << applied.output();
    std::ifstream asked(deleted);
    std::string path;
    EXPECT_TRUE(std::getline(asked, path)) << applied.output();
    EXPECT_EQ(path, "/org/freedesktop/ColorManager/profiles/new");
    EXPECT_EQ(profileFiles(), 0u);
    EXPECT_LT(took, kBound);
}

// One lid-open re-application of the real TintoSvc, against a stand-in
// colord taking `secondsPerCall` per listing and import: its service log and
// how long the lid-open took until the engine's second call returned.
struct Reapplication {
    std::string log;
    std::chrono::steady_clock::duration took;
};

Reapplication reapplyAtLidOpen(double secondsPerCall) {
    tintosvc_test::ServiceSystem system;
    system.makeSimulatedLaptop();
    const auto registered = vexa::testsupport::runProgram(
        {(fs::path(vexa::testsupport::buildTree()) / "bin/vexa-register-display").string()},
        {{"VEXA_ROOT", system.root().string()}});
    EXPECT_EQ(registered.exitCode, 0) << registered.output();
    fs::create_directories(system.root() / "etc/vexa");
    std::ofstream(system.root() / "etc/vexa/display.conf") << "backend = desktop\n";
    const fs::path standIn = system.root() / "slow_colord.py";
    const std::string sleep = "import time; time.sleep(" + std::to_string(secondsPerCall) + "); ";
    vexa::vexacolor::fixture::writeKwinStandIn(
        standIn, sleep + "ret = [\"/org/freedesktop/ColorManager/devices/kwin\"]",
        sleep + "ret = \"/\"");
    system.bus().startTemplate(standIn.string(), "org.freedesktop.ColorManager");
    system.writeRecordingStandIn("vexfw", 30);
    system.writeRecordingStandIn("vexgpucmd", 0);
    // A stored visual mode: the re-application sets the mode, then the colour.
    constexpr char kSettingsKey[] = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";
    EXPECT_EQ(vexa::registry::writeDword(kSettingsKey, "CurrentProfile", 0x8001), 0u);
    EXPECT_EQ(vexa::registry::writeDword(kSettingsKey, "PanelColorProfile", 2), 0u);
    for (const char* name :
         {"CurrentRed", "CurrentGreen", "CurrentBlue", "CurrentBrightness", "CurrentContrast"}) {
        EXPECT_EQ(vexa::registry::writeString(kSettingsKey, name, "0.5"), 0u);
    }
    EXPECT_EQ(vexa::registry::writeString(kSettingsKey, "CurrentGamma", "2.2"), 0u);
    EXPECT_EQ(vexa::registry::writeDword(kSettingsKey, "CurrentColorTemperature", 6500), 0u);
    const auto service = system.startRunningService();

    const int closed = 1, open = 0;
    system.bus().setProperty("org.freedesktop.UPower", "/org/freedesktop/UPower",
                             "org.freedesktop.UPower", "LidIsClosed", 'b', &closed);
    EXPECT_TRUE(system.waitForLog("OnPowerEvent | OnPowerEvent End"));
    const auto opened = std::chrono::steady_clock::now();
    system.bus().setProperty("org.freedesktop.UPower", "/org/freedesktop/UPower",
                             "org.freedesktop.UPower", "LidIsClosed", 'b', &open);
    EXPECT_TRUE(system.waitForLog("VXC::SetColor return code"));
    Reapplication done{{}, std::chrono::steady_clock::now() - opened};
    done.log = system.serviceLog();
    service->signal(SIGTERM);
    EXPECT_TRUE(service->wait());
    return done;
}

// Both engine calls of one re-application are one apply: colord gets 2 s in
// all, and the second call is told the apply's time ran out rather than
// asking colord again or getting 2 s of its own.
TEST(DesktopBudgetServiceTest, OneReapplicationSpendsTheBudgetOnce) {
    struct Case {
        const char* name;
        double secondsPerCall;
        const char* said;  // what the second call says
    };
    const Case cases[] = {
        // The first call runs into the deadline at its import.
        {"0.8 s a call", 0.8, ": not tried (the 2 s one apply may spend on colord ran out)"},
        // The first call ends in time (the stand-in's device refuses the
        // profile); before, the second got 2 s more (3.6 s in all).
        {"0.6 s a call", 0.6,
         "listing colord's displays: colord did not answer in time (the 2 s one apply may spend "
         "on colord ran out)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [log, took] = reapplyAtLidOpen(c.secondsPerCall);
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(log.find("colord: not asked"), std::string::npos) << log;
        EXPECT_LT(took, kBound) << log;
    }
}

}  // namespace
