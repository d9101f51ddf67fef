#include "desktop_watch.h"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "colord/colord_client.h"
#include "desktop_publisher.h"
#include "device_matching.h"

namespace vexa::displays {

namespace {

constexpr std::uint64_t kWakeUsec = 200'000;  // how soon a stop is noticed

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
    const auto client = colord::ColordClient::connect(kColordBudget, why);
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

DesktopWatch::DesktopWatch(std::function<void(const std::string&)> publishAgain)
    : publishAgain_(std::move(publishAgain)) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return;
    }
    // The host's signals (a service's SIGTERM) stay with the threads that
    // wait for them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this, fd = ready[1]] { run(fd); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    char subscribed = 0;
    // Subscribed before the constructor returns, so no event after it is missed.
    watching_ = ::read(ready[0], &subscribed, 1) == 1 && subscribed == 1;
    ::close(ready[0]);
}

DesktopWatch::~DesktopWatch() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DesktopWatch::run(int readyFd) {
    sd_bus* bus = nullptr;
    Events events;
    char subscribed = 0;
    if (sd_bus_open_system(&bus) >= 0 &&
        sd_bus_match_signal(bus, nullptr, "org.freedesktop.ColorManager",
                            "/org/freedesktop/ColorManager", "org.freedesktop.ColorManager",
                            "DeviceAdded", onDeviceAdded, &events) >= 0 &&
        sd_bus_add_match(bus, nullptr,
                         "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                         "arg0='org.freedesktop.ColorManager'",
                         onOwnerChanged, &events) >= 0) {
        subscribed = 1;
    }
    (void)!::write(readyFd, &subscribed, 1);
    ::close(readyFd);
    while (subscribed == 1 && !stop_) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            break;  // the bus went away
        }
        if (r == 0) {
            sd_bus_wait(bus, kWakeUsec);
        }
        if (events.colordRestarted) {
            events = {};
            publishAgain_("colord restarted");
        }
        for (const auto& path : std::exchange(events.addedDevices, {})) {
            if (isDesktopsPanelDevice(path)) {
                publishAgain_("colord device " + path + " of the panel appeared");
            }
        }
    }
    sd_bus_flush_close_unref(bus);
}

}  // namespace vexa::displays
