// Publications racing inside one process, as in the service: its colord
// watch publishes when a desktop's device of the panel appears, while its
// dispatcher re-applies (logon, lid-open, commands) on another thread. They
// take turns, so every device ends up with one profile of ours, and no
// stale profile stays in colord or on disk. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "color_tables.h"
#include "desktop_publisher.h"
#include "desktop_watch.h"
#include "fixtures/simulated_laptop.h"
#include "private_colord.h"
#include "program_run.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa::displays;
using vexa::colord::ColordClient;
using vexa::colord::ColordDeadline;

class DesktopPublicationRaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        laptop_.addPanel();
        bus_.emplace(folder_);
        if (!bus_->startColord()) {
            GTEST_SKIP() << "colord needs root and /usr/libexec/colord (package colord)";
        }
        ::setenv("VEXA_ROOT", laptop_.root().c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
    }

    void TearDown() override {
        ::unsetenv("VEXA_ROOT");
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // A desktop's device of the panel, known by its EDID's MD5 (as xiccd and
    // gsd-color mark theirs).
    void createDesktopDevice(const std::string& id, const DesktopPanel& panel) {
        const auto created = vexa::testsupport::runProgram(
            {"/usr/bin/dbus-send", "--system", "--print-reply",
             "--dest=org.freedesktop.ColorManager", "/org/freedesktop/ColorManager",
             "org.freedesktop.ColorManager.CreateDevice", "string:" + id, "string:normal",
             "dict:string:string:Kind,display,OutputEdidMd5," + panel.edidMd5},
            {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
        ASSERT_EQ(created.exitCode, 0) << created.output();
    }

    // How many profiles of ours each display device holds.
    std::map<std::string, int> ownProfilesPerDevice() {
        std::string why;
        const auto client = ColordClient::connect(ColordDeadline(std::chrono::seconds(5)), why);
        std::map<std::string, int> held;
        if (!client) {
            ADD_FAILURE() << why;
            return held;
        }
        for (const auto& device : client->displayDevices()) {
            int& n = held[device.id];
            for (const auto& path : device.profiles) {
                n += isOwnProfileFile(client->profileFilename(path)) ? 1 : 0;
            }
        }
        return held;
    }

    std::size_t profileFiles() const {
        std::error_code ec;
        const auto files = fs::directory_iterator(desktopProfileFolder(), ec);
        return ec ? 0 : static_cast<std::size_t>(std::distance(fs::begin(files), fs::end(files)));
    }

    vexa::testsupport::TemporaryFolder temporary_{"desktop-race"};
    const fs::path& folder_ = temporary_.path();
    vexa::fixtures::SimulatedLaptop laptop_{folder_, vexa::testsupport::buildTree()};
    std::optional<vexa::vexacolor::fixture::PrivateSystemBus> bus_;
};

TEST_F(DesktopPublicationRaceTest, TheWatchAndReapplicationsTakeTurns) {
    std::string why;
    const auto panel = findDesktopPanel(why);
    ASSERT_TRUE(panel) << why;
    std::atomic<int> step{0};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> failures;
    int fromWatch = 0;
    // Each publication a new correction, so each replaces the one before.
    const auto publish = [&] {
        const double exponent = 1.0 + 0.01 * step++;
        const auto ramp =
            rampFromCurve(kVcgtSize, [&](int, double x) { return std::pow(x, exponent); });
        const auto published =
            publishToDesktops(*panel, desktopProfile(*panel, ramp), ColordDeadline(kColordBudget));
        if (!published.ok) {
            const std::lock_guard<std::mutex> hold(lock);
            failures.push_back(published.message);
        }
    };
    DesktopWatch watch([&](const std::string&) {
        publish();
        const std::lock_guard<std::mutex> hold(lock);
        ++fromWatch;
        changed.notify_all();
    });
    ASSERT_TRUE(watch.watching());

    constexpr int kDevices = 12;
    std::thread reapplying([&] {
        for (int i = 0; i < 3 * kDevices; ++i) {
            publish();
        }
    });
    for (int i = 0; i < kDevices; ++i) {
        createDesktopDevice("xrandr-desktop-" + std::to_string(i), *panel);
    }
    reapplying.join();
    std::unique_lock<std::mutex> hold(lock);
    EXPECT_TRUE(
        changed.wait_for(hold, std::chrono::seconds(30), [&] { return fromWatch >= kDevices; }))
        << fromWatch << " of " << kDevices << " devices published to by the watch";
    EXPECT_TRUE(failures.empty()) << failures.front();
    const auto held = ownProfilesPerDevice();
    EXPECT_GE(held.size(), static_cast<std::size_t>(kDevices));
    for (const auto& [id, n] : held) {
        EXPECT_EQ(n, 1) << id;
    }
    EXPECT_EQ(profileFiles(), 1u);
    const std::string all = bus_->colormgr({"get-profiles"});
    std::size_t registered = 0;
    for (auto at = all.find(desktopProfileFolder()); at != std::string::npos;
         at = all.find(desktopProfileFolder(), at + 1)) {
        ++registered;
    }
    EXPECT_EQ(registered, 1u) << "no stale profile stays registered\n" << all;
}

}  // namespace
