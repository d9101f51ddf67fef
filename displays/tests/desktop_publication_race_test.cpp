// Publications racing inside one process, as in the service: its colord
// watch publishes when a desktop's device of the panel appears, while its
// dispatcher re-applies (logon, lid-open, commands) on another thread. They
// take turns, so every device ends up with one profile of ours, and no
// stale profile stays in colord or on disk; what the watch publishes again
// never undoes a newer correction. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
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

// Each test gets a panel, a colord and a system bus of its own. VEXA_ROOT and the bus address are
// process-wide variables, so code called inside the test process, on whichever thread, resolves to
// the same private root and bus.
class DesktopPublicationRaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        laptop_.addPanel();
        bus_.emplace(folder_);
        // GTEST_SKIP returns from SetUp and the test body is not run, so the variables are set
        // only once colord is up.
        if (!bus_->startColord()) {
            GTEST_SKIP() << "colord needs root and /usr/libexec/colord (package colord)";
        }
        ::setenv("VEXA_ROOT", laptop_.root().c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
    }

    // GoogleTest calls this after a skipped SetUp too; unsetting a variable that was not set is no
    // error.
    void TearDown() override {
        ::unsetenv("VEXA_ROOT");
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // A desktop's device of the panel, known by its EDID's MD5 (as xiccd and
    // gsd-color mark theirs).
    void createDesktopDevice(const std::string& id, const DesktopPanel& panel) {
        // dbus-send writes a dict as alternating keys and values, so this one holds two entries:
        // Kind = display and OutputEdidMd5 = the panel's MD5. The child process gets the bus
        // address handed to it.
        const auto created = vexa::testsupport::runProgram(
            {"/usr/bin/dbus-send", "--system", "--print-reply",
             "--dest=org.freedesktop.ColorManager", "/org/freedesktop/ColorManager",
             "org.freedesktop.ColorManager.CreateDevice", "string:" + id, "string:normal",
             "dict:string:string:Kind,display,OutputEdidMd5," + panel.edidMd5},
            {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
        // A failed ASSERT returns from this helper only. The calling test goes on and then misses
        // the device in its later checks.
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
            // The lookup inserts a zero, so a device without a profile of ours is listed with 0
            // and fails a check for exactly one, instead of being left out.
            int& n = held[device.id];
            for (const auto& path : device.profiles) {
                n += isOwnProfileFile(client->profileFilename(path)) ? 1 : 0;
            }
        }
        return held;
    }

    // Each display device's default profile file ("" when it has none).
    std::map<std::string, std::string> defaultPerDevice() {
        std::string why;
        const auto client = ColordClient::connect(ColordDeadline(std::chrono::seconds(5)), why);
        std::map<std::string, std::string> defaults;
        if (!client) {
            ADD_FAILURE() << why;
            return defaults;
        }
        for (const auto& device : client->displayDevices()) {
            // colord lists a device's default profile first, so the front entry is the default.
            defaults[device.id] =
                device.profiles.empty() ? "" : client->profileFilename(device.profiles.front());
        }
        return defaults;
    }

    // Counts every entry of the folder, whatever its name. A folder that cannot be opened, for one
    // because nothing was published yet, counts as 0.
    std::size_t profileFiles() const {
        std::error_code ec;
        const auto files = fs::directory_iterator(desktopProfileFolder(), ec);
        return ec ? 0 : static_cast<std::size_t>(std::distance(fs::begin(files), fs::end(files)));
    }

    // The exponent alone sets the curve: at half input 1.3 gives about 0.41 and 0.8 about 0.57, so
    // the two corrections differ clearly.
    static DesktopProfile correction(const DesktopPanel& panel, double exponent) {
        return desktopProfile(
            panel, rampFromCurve(kVcgtSize, [&](int, double x) { return std::pow(x, exponent); }));
    }

    // The order of these members matters: folder_ refers into temporary_, and the laptop and the
    // bus are built on folder_. Destruction runs backwards, so the bus goes before its folder is
    // removed.
    vexa::testsupport::TemporaryFolder temporary_{"desktop-race"};
    const fs::path& folder_ = temporary_.path();
    vexa::fixtures::SimulatedLaptop laptop_{folder_, vexa::testsupport::buildTree()};
    std::optional<vexa::vexacolor::fixture::PrivateSystemBus> bus_;
};

// Two threads publish at once: one calls publish 36 times in a loop, while each device the main
// thread creates should make the watch publish as well. That is at least 48 publications, after
// which one profile may be left.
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
        // publish runs on both threads, so the counter is atomic and no two calls get the same
        // exponent: the first takes 1.00, the 37th 1.36.
        const double exponent = 1.0 + 0.01 * step++;
        const auto ramp =
            rampFromCurve(kVcgtSize, [&](int, double x) { return std::pow(x, exponent); });
        const auto published =
            publishToDesktops(*panel, desktopProfile(*panel, ramp), ColordDeadline(kColordBudget));
        // Failures are gathered under the lock and checked on the main thread at the end, with the
        // messages kept.
        if (!published.ok) {
            const std::lock_guard<std::mutex> hold(lock);
            failures.push_back(published.message);
        }
    };
    // publish takes the lock itself when it fails. The mutex is not recursive, so the callback may
    // lock it only after publish has returned.
    DesktopWatch watch([&](const std::string&) {
        publish();
        const std::lock_guard<std::mutex> hold(lock);
        ++fromWatch;
        changed.notify_all();
    });
    // The watch has to be listening before the first device is created, or that device's event is
    // missed and the count cannot reach twelve.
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
    // Events may still be on their way after the join, hence the wait. The lock then stays held to
    // the end of the test, so failures can be read without a race; hold is declared after watch
    // and so is released before the watch is destroyed.
    std::unique_lock<std::mutex> hold(lock);
    EXPECT_TRUE(
        changed.wait_for(hold, std::chrono::seconds(30), [&] { return fromWatch >= kDevices; }))
        << fromWatch << " of " << kDevices << " devices published to by the watch";
    EXPECT_TRUE(failures.empty()) << failures.front();
    const auto held = ownProfilesPerDevice();
    // Only a lower bound, as colord may list other display devices; each of those listed must hold
    // one profile as well.
    EXPECT_GE(held.size(), static_cast<std::size_t>(kDevices));
    for (const auto& [id, n] : held) {
        EXPECT_EQ(n, 1) << id;
    }
    EXPECT_EQ(profileFiles(), 1u);
    const std::string all = bus_->colormgr({"get-profiles"});
    std::size_t registered = 0;
    // Counts how often the folder's path occurs in the listing. A second registered profile of
    // ours adds at least one more occurrence.
    for (auto at = all.find(desktopProfileFolder()); at != std::string::npos;
         at = all.find(desktopProfileFolder(), at + 1)) {
        ++registered;
    }
    EXPECT_EQ(registered, 1u) << "no stale profile stays registered\n" << all;
}

// The watch's publication held after it read what to publish, while a newer
// correction is applied: the newer one stays the default everywhere.
TEST_F(DesktopPublicationRaceTest, TheWatchNeverPutsAnOlderCorrectionBack) {
    std::string why;
    const auto panel = findDesktopPanel(why);
    ASSERT_TRUE(panel) << why;
    EXPECT_FALSE(republishToDesktops(*panel, ColordDeadline(kColordBudget)))
        << "nothing is published again before anything was published";
    const DesktopProfile older = correction(*panel, 1.3), newer = correction(*panel, 0.8);
    ASSERT_TRUE(publishToDesktops(*panel, older, ColordDeadline(kColordBudget)).ok);

    // read is fulfilled when the watch knows what it will publish, release lets it go on. Between
    // the two the test starts the newer apply.
    std::promise<void> read, release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<DesktopPublication> republished;
    std::atomic<bool> first{true};
    DesktopWatch watch([&](const std::string&) {
        // A promise can be fulfilled only once, so a further event must not reach the set_value
        // calls below.
        if (!first.exchange(false)) {
            return;  // only the first event is held
        }
        const auto published =
            republishToDesktops(*panel, ColordDeadline(std::chrono::seconds(10)), [&] {
                read.set_value();
                released.wait();
            });
        // If nothing was published again, the promise still gets a failed result, so the test
        // fails on ok and does not wait in vain.
        republished.set_value(published.value_or(DesktopPublication{false, "nothing", {}}));
    });
    ASSERT_TRUE(watch.watching());
    createDesktopDevice("xrandr-desktop-late", *panel);
    ASSERT_EQ(read.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the watch did not publish again for the desktop's new device";

    // A command's apply of newer settings, until it is done or waits for the
    // watch's turn.
    const auto waitsBefore = PublicationTurn::waitsForOthers();
    // applied is atomic because the loop below reads it while the command runs. newest is a plain
    // object and is read only after the join.
    std::atomic<bool> applied{false};
    DesktopPublication newest;
    std::thread command([&] {
        newest = publishToDesktops(*panel, newer, ColordDeadline(std::chrono::seconds(10)));
        applied = true;
    });
    // Ends when the apply has finished, when the counter shows a thread waiting for its turn, or
    // after 10000 sleeps of 1 ms. Had the apply finished while the watch was held, the older
    // correction would be published last, and the check of the defaults would show it.
    for (int i = 0; i < 10000 && !applied && PublicationTurn::waitsForOthers() == waitsBefore;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    release.set_value();
    command.join();
    auto fromWatch = republished.get_future();
    ASSERT_EQ(fromWatch.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(fromWatch.get().ok);
    EXPECT_TRUE(newest.ok) << newest.message;

    const auto defaults = defaultPerDevice();
    EXPECT_TRUE(defaults.contains("xrandr-desktop-late"));
    for (const auto& [id, file] : defaults) {
        EXPECT_EQ(file, newer.path) << id << " (the older correction is " << older.path << ")";
    }
    for (const auto& [id, n] : ownProfilesPerDevice()) {
        EXPECT_EQ(n, 1) << id;
    }
    EXPECT_EQ(profileFiles(), 1u);
}

}  // namespace
