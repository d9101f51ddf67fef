#include "desktop_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "colord/colord_client.h"
#include "desktop_publisher.h"
#include "device_matching.h"
#include "systembus/system_bus.h"

namespace vexa::displays {

namespace {

// A bus that is away or silent is tried again 0.5 s after the first attempt,
// doubling up to 30 s; a lost connection is made again after 0.25 s.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLastRetry{30000};

struct Events {
    std::vector<std::string> addedDevices;
    bool colordRestarted = false;
};

int onDeviceAdded(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* path = nullptr;
    if (sd_bus_message_read(m, "o", &path) > 0) {
        static_cast<Events*>(userdata)->addedDevices.emplace_back(path);
    }
    return 0;
}

int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) > 0 && after != nullptr &&
        *after != '\0') {
        static_cast<Events*>(userdata)->colordRestarted = true;
    }
    return 0;
}

// A device a desktop made for the panel: ours are published to already.
bool isDesktopsPanelDevice(const std::string& path) {
    std::string why;
    const auto panel = findDesktopPanel(why);
    const auto client = colord::ColordClient::connect(colord::ColordDeadline(kColordBudget), why);
    if (!panel || !client) {
        return false;
    }
    try {
        const auto device = client->device(path);
        return !isOwnDevice(device) && isPanelDevice(device, *panel);
    } catch (const colord::ColordFailure&) {
        return false;
    }
}

}  // namespace

// One subscription: the connection and what its handlers collected.
struct WatchConnection {
    systembus::Bus bus;
    Events events;
};

DesktopWatch::DesktopWatch(std::function<void(const std::string&)> publishAgain)
    : publishAgain_(std::move(publishAgain)), stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::promise<bool> firstAttempt;
    firstAttempt_ = firstAttempt.get_future().share();
    // The host's signals (a service's SIGTERM) stay with the threads that
    // wait for them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this, p = std::move(firstAttempt)]() mutable { run(std::move(p)); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

DesktopWatch::~DesktopWatch() {
    const std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(stopFd_);
}

void DesktopWatch::run(std::promise<bool> firstAttempt) {
    auto retry = kFirstRetry;
    bool first = true;
    bool lost = false;
    do {
        WatchConnection connection;
        const bool subscribed = subscribe(connection);
        if (std::exchange(first, false)) {
            firstAttempt.set_value(subscribed);
        }
        if (subscribed) {
            // A bus that restarted brought a new colord, which forgot our
            // profiles without a change of owner this connection could see.
            if (std::exchange(lost, false)) {
                publishAgain_("the system bus is back");
            }
            retry = kFirstRetry;
            lost = watch(connection);
        } else {
            retry = std::min(retry * 2, kLastRetry);
        }
    } while (pause(retry));
}

bool DesktopWatch::subscribe(WatchConnection& c) {
    return systembus::openSystemBus(c.bus, stopFd_) >= 0 &&
           sd_bus_match_signal(c.bus.get(), nullptr, "org.freedesktop.ColorManager",
                               "/org/freedesktop/ColorManager", "org.freedesktop.ColorManager",
                               "DeviceAdded", onDeviceAdded, &c.events) >= 0 &&
           sd_bus_add_match(c.bus.get(), nullptr,
                            "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                            "arg0='org.freedesktop.ColorManager'",
                            onOwnerChanged, &c.events) >= 0;
}

bool DesktopWatch::watch(WatchConnection& c) {
    for (;;) {
        const int r = sd_bus_process(c.bus.get(), nullptr);
        if (r < 0) {
            return true;  // the bus went away: subscribe again after a pause
        }
        if (c.events.colordRestarted) {
            c.events = {};
            publishAgain_("colord restarted");
        }
        for (const auto& path : std::exchange(c.events.addedDevices, {})) {
            if (isDesktopsPanelDevice(path)) {
                publishAgain_("colord device " + path + " of the panel appeared");
            }
        }
        if (r > 0) {
            continue;
        }
        pollfd fds[] = {
            {sd_bus_get_fd(c.bus.get()), static_cast<short>(sd_bus_get_events(c.bus.get())), 0},
            {stopFd_, POLLIN, 0}};
        if ((::poll(fds, 2, -1) < 0 && errno != EINTR) || fds[1].revents != 0) {
            return false;  // stopped
        }
    }
}

bool DesktopWatch::pause(std::chrono::milliseconds delay) const {
    pollfd stop{stopFd_, POLLIN, 0};
    return ::poll(&stop, 1, static_cast<int>(delay.count())) == 0;
}

}  // namespace vexa::displays
