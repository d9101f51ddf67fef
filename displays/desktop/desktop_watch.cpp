#include "desktop_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <utility>
#include <vector>

#include "colord/colord_client.h"
#include "desktop_publisher.h"
#include "device_matching.h"
#include "files/file_descriptor.h"
#include "systembus/system_bus.h"

namespace vexa::displays {

namespace {

// A bus that is away or silent is tried again 0.5 s after the first attempt,
// doubling up to 30 s; a lost connection is made again after 0.25 s.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLastRetry{30000};

// A colord that let a call time out (the silence mark) and then answers
// again without a restart sends no event: while the mark stands, colord is
// asked every 2 s whether it answers, and once it does the correction is
// published again. A call of colord's own (a property), not a Peer.Ping,
// which the bus library of a daemon whose main loop hangs still answers. A
// colord that has left the bus is not silent: the mark is dropped, and its
// successor's arrival is an owner change.
constexpr std::chrono::milliseconds kSilentRecheck{2000};
constexpr std::uint64_t kAnswerBoundUsec = 1000000;

struct Events {
    std::vector<std::string> addedDevices;
    bool colordRestarted = false;
    bool colordAnswered = false;
    bool colordLeft = false;
    bool askingColord = false;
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
    if (sd_bus_message_read(m, "sss", &name, &before, &after) > 0 && after != nullptr) {
        auto* events = static_cast<Events*>(userdata);
        (*after != '\0' ? events->colordRestarted : events->colordLeft) = true;
    }
    return 0;
}

int onColordAnswer(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* events = static_cast<Events*>(userdata);
    events->askingColord = false;
    events->colordAnswered = !sd_bus_message_is_method_error(m, nullptr);
    // The bus daemon answers for a name nobody owns (nor can be started for).
    events->colordLeft =
        sd_bus_message_is_method_error(m, "org.freedesktop.DBus.Error.ServiceUnknown") ||
        sd_bus_message_is_method_error(m, "org.freedesktop.DBus.Error.NameHasNoOwner");
    return 0;
}

// Asks colord for a property of its own, answered in onColordAnswer.
bool askColord(sd_bus* bus, Events& events) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.ColorManager",
                                           "/org/freedesktop/ColorManager",
                                           "org.freedesktop.DBus.Properties", "Get");
    if (r >= 0) {
        r = sd_bus_message_append(call, "ss", "org.freedesktop.ColorManager", "DaemonVersion");
    }
    if (r >= 0) {
        // Floating: the slot lives until the answer or the connection's end.
        r = sd_bus_call_async(bus, nullptr, call, onColordAnswer, &events, kAnswerBoundUsec);
    }
    sd_bus_message_unref(call);
    events.askingColord = r >= 0;
    return r >= 0;
}

// Notified when a file is written into the silence mark's folder.
int watchSilenceMark() {
    const std::filesystem::path mark = colord::silenceMarkPath();
    std::error_code ignored;
    std::filesystem::create_directories(mark.parent_path(), ignored);
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 &&
        ::inotify_add_watch(fd, mark.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the notifications read from `fd` include the silence mark.
bool silenceMarkWritten(int fd) {
    const std::string name = std::filesystem::path(colord::silenceMarkPath()).filename();
    alignas(inotify_event) char buffer[4096];
    bool written = false;
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            written = written || (event->len > 0 && name == event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    return written;
}

void dropSilenceMark() {
    std::error_code ignored;
    std::filesystem::remove(colord::silenceMarkPath(), ignored);
}

// How long the watch may wait for the bus: until the bus library's next
// deadline (a pending call's bound) and, with `recheck`, colord's next
// recheck; -1 for as long as it takes.
int pollTimeout(sd_bus* bus, bool recheck) {
    int timeout = recheck ? static_cast<int>(kSilentRecheck.count()) : -1;
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowUsec = std::uint64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        const auto left = until > nowUsec ? (until - nowUsec + 999) / 1000 : 0;
        const int bus = static_cast<int>(std::min<std::uint64_t>(left, INT32_MAX));
        timeout = timeout < 0 ? bus : std::min(timeout, bus);
    }
    return timeout;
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
    const FileDescriptor mark(watchSilenceMark());
    bool colordSilent = ::access(colord::silenceMarkPath().c_str(), F_OK) == 0;
    for (;;) {
        const int r = sd_bus_process(c.bus.get(), nullptr);
        if (r < 0) {
            return true;  // the bus went away: subscribe again after a pause
        }
        if (c.events.colordRestarted) {
            c.events = {};
            colordSilent = false;
            publishAgain_("colord restarted");
        }
        if (std::exchange(c.events.colordAnswered, false) && colordSilent) {
            colordSilent = false;
            dropSilenceMark();
            publishAgain_("colord answers again");
        }
        if (std::exchange(c.events.colordLeft, false) && colordSilent) {
            colordSilent = false;
            dropSilenceMark();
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
            {stopFd_, POLLIN, 0},
            {mark.get(), POLLIN, 0}};
        const bool recheck = colordSilent && !c.events.askingColord;
        const int ready = ::poll(fds, 3, pollTimeout(c.bus.get(), recheck));  // -1 is left out
        if ((ready < 0 && errno != EINTR) || fds[1].revents != 0) {
            return false;  // stopped
        }
        if (fds[2].revents != 0 && silenceMarkWritten(mark.get())) {
            colordSilent = true;
        }
        if (ready == 0 && recheck && !askColord(c.bus.get(), c.events)) {
            return true;  // the connection broke: subscribe again after a pause
        }
    }
}

bool DesktopWatch::pause(std::chrono::milliseconds delay) const {
    pollfd stop{stopFd_, POLLIN, 0};
    return ::poll(&stop, 1, static_cast<int>(delay.count())) == 0;
}

}  // namespace vexa::displays
