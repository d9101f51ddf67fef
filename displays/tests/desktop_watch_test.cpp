// The colord watch while a silence mark stands (colord let a call time out)
// but colord has left the bus: nothing is silent any more, so the mark is
// dropped and the watch waits without waking, as an idle service must.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "desktop_watch.h"
#include "private_bus.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> threadIds() {
    std::set<std::string> ids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        ids.insert(task.path().filename().string());
    }
    return ids;
}

// How often the thread has been switched out: each wait that ended counts.
long switchesOf(const std::string& thread) {
    long switches = 0;
    std::ifstream status("/proc/self/task/" + thread + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos) {
            switches += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return switches;
}

template <typename Condition>
bool waitFor(Condition condition) {
    for (auto end = std::chrono::steady_clock::now() + 20s; !condition();) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(DesktopWatchTest, AMarkOfAColordThatLeftIsDroppedAndTheWatchSleeps) {
    vexa::testsupport::TemporarySystemRoot root;
    vexa::testsupport::PrivateSystemBus bus;
    const fs::path mark = root.path() / "run/vexa/colord-silent";
    fs::create_directories(mark.parent_path());
    std::ofstream(mark) << ":1.42";

    const auto before = threadIds();
    std::atomic<int> published{0};
    vexa::displays::DesktopWatch watch([&](const std::string&) { ++published; });
    ASSERT_TRUE(watch.watching());
    std::string watchThread;
    for (const std::string& id : threadIds()) {
        if (!before.contains(id)) {
            watchThread = id;
        }
    }
    ASSERT_FALSE(watchThread.empty());

    EXPECT_TRUE(waitFor([&] { return !fs::exists(mark); }))
        << "the mark of a colord that is not on the bus stays";
    std::this_thread::sleep_for(200ms);  // the watch is back in its wait
    const long switches = switchesOf(watchThread);
    // Longer than colord's recheck: a watch still taking colord for silent wakes.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(switchesOf(watchThread), switches) << "the watch woke while nothing happened";
    EXPECT_EQ(published, 0) << "there is no colord to publish to";
}

}  // namespace
