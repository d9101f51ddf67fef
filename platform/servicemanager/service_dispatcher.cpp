/*
 * Runs a Windows-style service under systemd: startServiceCtrlDispatcher keeps an event loop on
 * the calling thread while the service main function runs on a second one. Controls wait until
 * that function has returned; from then on SIGTERM and bus events go through deliverControl to the
 * registered handler. Both threads share one record, reached through runningDispatcher, with
 * locks, atomics and an eventfd between them. The loop ends once SERVICE_STOPPED is reported, or
 * when the main function returns without having registered a handler.
 */
#include "service_dispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "powersession/power_session_events.h"
#include "win32/win32_errors.h"

namespace vexa::servicemanager {

using powersession::POWERBROADCAST_SETTING;
using powersession::PowerSessionEvents;
using powersession::WTSSESSION_NOTIFICATION;

// The one dispatcher of the process; a status handle points at it.
struct ServiceStatusHandleRecord {
    std::wstring serviceName;
    BusChangeHandler busChange;
    sd_event* loop = nullptr;
    int wakeFd = -1;  // eventfd: a status report or the end of the service main thread
    // Readable while a SIGTERM waits for the loop (never read here: the loop's
    // own signal source takes it), so that no wait for the bus holds a stop.
    int stopPendingFd = -1;
    std::unique_ptr<PowerSessionEvents> events;

    // Guards `handler` alone, which is set through registerServiceCtrlHandler and read by the loop
    // thread.
    std::mutex handlerLock;
    ControlHandler handler;

    std::thread serviceMainThread;
    std::atomic<bool> serviceMainReturned{false};
    // Atomic because setServiceStatus may set it from another thread; once true it stays true.
    std::atomic<bool> stopped{false};
    bool controlsOpen = false;  // loop thread only
    // One flag is enough: several SIGTERMs before the controls open become a single stop.
    bool stopHeldBack = false;  // loop thread only

    // Callable from any thread. The eventfd adds up what is written, so several wakes before the
    // loop gets to read merge into one.
    void wake() {
        const std::uint64_t one = 1;
        (void)::write(wakeFd, &one, sizeof one);
    }
};

namespace {

// Guards the pointer below. Where both locks are needed, this one is taken before handlerLock.
std::mutex dispatcherLock;
ServiceStatusHandleRecord* runningDispatcher = nullptr;

// Keeps the device-notification handle distinct from null.
char deviceNotificationToken;

// Call on the loop thread only, as sd-event objects are not thread-safe; other threads set
// `stopped` and call wake() instead.
void endLoopIfStopped(ServiceStatusHandleRecord& d) {
    if (d.stopped) {
        sd_event_exit(d.loop, 0);
    }
}

// The handler is copied under the lock but called without it, so it can register a new handler
// without deadlock. No control is delivered after SERVICE_STOPPED, and if the handler itself
// reports that state, the loop is told to end as soon as it returns.
void deliverControl(ServiceStatusHandleRecord& d, DWORD control, DWORD eventType, void* data) {
    ControlHandler handler;
    {
        const std::lock_guard<std::mutex> hold(d.handlerLock);
        handler = d.handler;
    }
    if (handler && !d.stopped) {
        handler(control, eventType, data);
    }
    endLoopIfStopped(d);
}

int onStopSignal(sd_event_source*, const signalfd_siginfo*, void* userdata) {
    auto& d = *static_cast<ServiceStatusHandleRecord*>(userdata);
    if (!d.controlsOpen) {
        d.stopHeldBack = true;
        return 0;
    }
    deliverControl(d, SERVICE_CONTROL_STOP, 0, nullptr);
    return 0;
}

// The service main thread ended: open the controls, start dispatching the bus
// and deliver a stop that came meanwhile.
void openControls(ServiceStatusHandleRecord& d) {
    // The thread has already set serviceMainReturned and has at most its wake() left to finish, so
    // this join is short.
    if (d.serviceMainThread.joinable()) {
        d.serviceMainThread.join();
    }
    d.controlsOpen = true;
    {
        // A service main function that could not register a handler has no
        // one to deliver controls to: the dispatcher ends.
        const std::lock_guard<std::mutex> hold(d.handlerLock);
        if (!d.handler) {
            // onWake calls endLoopIfStopped after this function and so ends the loop.
            d.stopped = true;
            return;
        }
    }
    // Not started earlier, so that power and session events do not reach the handler while the
    // service main function is still running.
    d.events->start(d.loop);
    if (d.stopHeldBack) {
        d.stopHeldBack = false;
        deliverControl(d, SERVICE_CONTROL_STOP, 0, nullptr);
    }
}

int onWake(sd_event_source*, int fd, std::uint32_t, void* userdata) {
    auto& d = *static_cast<ServiceStatusHandleRecord*>(userdata);
    // Reading sets the counter back to 0; otherwise the descriptor would stay readable and the
    // loop would call this again and again.
    std::uint64_t count = 0;
    (void)::read(fd, &count, sizeof count);
    // Both kinds of wake arrive here. A status report from a service main function that is still
    // running leaves the controls closed.
    if (!d.controlsOpen && d.serviceMainReturned) {
        openControls(d);
    }
    endLoopIfStopped(d);
    return 0;
}

// The callbacks hold a reference to d, so d has to outlive the events object, which it owns.
powersession::PowerSessionSink controlsFromBus(ServiceStatusHandleRecord& d) {
    return {
        .powerEvent =
            [&d](DWORD type, void* data) {
                deliverControl(d, SERVICE_CONTROL_POWEREVENT, type, data);
            },
        .sessionChange =
            [&d](DWORD type, WTSSESSION_NOTIFICATION* notification) {
                deliverControl(d, SERVICE_CONTROL_SESSIONCHANGE, type, notification);
            },
        .shutdown = [&d] { deliverControl(d, SERVICE_CONTROL_SHUTDOWN, 0, nullptr); },
        .busLost = [&d] { d.busChange(BusChange::Lost); },
        .busRestored = [&d] { d.busChange(BusChange::Restored); },
    };
}

// Sets up the loop, its sources and the bus; false when the loop itself
// cannot be made.
bool prepareLoop(ServiceStatusHandleRecord& d) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    // Blocking keeps SIGTERM from killing the process and leaves it to the signal descriptors. It
    // has to happen before the service main thread is made, because a new thread inherits the
    // mask.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    d.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d.stopPendingFd = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    // The sources are added without keeping a pointer, so they belong to the loop and go with it.
    // Whatever was made before a failure is released by startServiceCtrlDispatcher.
    if (d.wakeFd < 0 || d.stopPendingFd < 0 || sd_event_new(&d.loop) < 0 ||
        sd_event_add_signal(d.loop, nullptr, SIGTERM, onStopSignal, &d) < 0 ||
        sd_event_add_io(d.loop, nullptr, d.wakeFd, EPOLLIN, onWake, &d) < 0) {
        return false;
    }
    // A bus that cannot be reached now is tried again from the loop.
    d.events = PowerSessionEvents::create(controlsFromBus(d), d.stopPendingFd);
    if (!d.events->connected()) {
        d.busChange(BusChange::Unreachable);
    }
    return true;
}

}  // namespace

// Returns true when the whole delay has passed. Without a dispatcher it is a plain sleep, and a
// delay of zero or less returns true at once.
bool sleepUnlessStopRequested(std::chrono::milliseconds delay) {
    int stopPending = -1;
    if (delay.count() > 0) {
        const std::lock_guard<std::mutex> hold(dispatcherLock);
        if (runningDispatcher != nullptr) {
            stopPending = runningDispatcher->stopPendingFd;
        }
    }
    if (stopPending < 0) {
        std::this_thread::sleep_for(delay);
        return true;
    }
    pollfd stop{stopPending, POLLIN, 0};
    // poll gives 0 only when the time ran out. It merely looks at the signal, which stays there
    // for the loop to take. The lock is no longer held, so a long wait does not block other users
    // of the dispatcher.
    return ::poll(&stop, 1, static_cast<int>(delay.count())) == 0;
}

// systemd sets this variable for a Type=notify unit, the type that unitFileText writes.
bool startedByServiceManager() {
    const char* notifySocket = std::getenv("NOTIFY_SOCKET");
    return notifySocket != nullptr && *notifySocket != '\0';
}

void discardStandardOutput() {
    // Text still in the buffer goes to the old output first; flushed later, it would end up in
    // /dev/null.
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

DWORD startServiceCtrlDispatcher(const std::wstring& serviceName, ServiceMainFunction serviceMain,
                                 BusChangeHandler busChange) {
    if (!startedByServiceManager()) {
        return win32::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    }
    ServiceStatusHandleRecord d;
    d.serviceName = serviceName;
    d.busChange = std::move(busChange);
    {
        const std::lock_guard<std::mutex> hold(dispatcherLock);
        if (runningDispatcher != nullptr) {
            return win32::ERROR_SERVICE_ALREADY_RUNNING;
        }
        // Points at a local variable, so it must be cleared again before this function returns.
        runningDispatcher = &d;
    }
    DWORD result = win32::ERROR_SUCCESS;
    if (!prepareLoop(d)) {
        result = win32::ERROR_NOT_ENOUGH_MEMORY;
    } else {
        d.serviceMainThread = std::thread([&d, main = std::move(serviceMain)] {
            std::vector<std::wstring> arguments{d.serviceName};
            main(arguments);
            // Set before the wake, so that onWake finds it true when it runs.
            d.serviceMainReturned = true;
            d.wake();
        });
        sd_event_loop(d.loop);
        // The loop can end while the service main function is still running, if that function
        // reported SERVICE_STOPPED itself. Destroying a thread that was not joined would terminate
        // the process.
        if (d.serviceMainThread.joinable()) {
            d.serviceMainThread.join();
        }
    }
    {
        const std::lock_guard<std::mutex> hold(dispatcherLock);
        runningDispatcher = nullptr;
    }
    // The events object is attached to the loop, so it goes first. After a failed prepareLoop some
    // of these are still null or -1, which the cleanup allows for.
    d.events.reset();
    sd_event_unref(d.loop);
    for (const int fd : {d.wakeFd, d.stopPendingFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return result;
}

SERVICE_STATUS_HANDLE registerServiceCtrlHandler(const std::wstring& serviceName,
                                                 ControlHandler handler, DWORD& error) {
    // Held to the end, so the dispatcher cannot withdraw its record while the handler is being
    // stored. A second registration replaces the first handler.
    const std::lock_guard<std::mutex> hold(dispatcherLock);
    if (runningDispatcher == nullptr || runningDispatcher->serviceName != serviceName) {
        error = win32::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
        return nullptr;
    }
    const std::lock_guard<std::mutex> holdHandler(runningDispatcher->handlerLock);
    runningDispatcher->handler = std::move(handler);
    error = win32::ERROR_SUCCESS;
    return runningDispatcher;
}

bool setServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) {
    if (handle == nullptr) {
        return false;
    }
    // sd_notify returns 0 when there is no notification socket, so only a positive result counts
    // as sent. The first argument 0 leaves the variable in place for later reports.
    const bool sent = sd_notify(0, formatStatusNotification(status).c_str()) > 0;
    // Comes after the notification, since the process may exit once the loop ends. The loop ends
    // even if the report could not be sent.
    if (status.dwCurrentState == SERVICE_STOPPED) {
        handle->stopped = true;
        handle->wake();
    }
    return sent;
}

HPOWERNOTIFY registerPowerSettingNotification(SERVICE_STATUS_HANDLE handle, const GUID& setting,
                                              DWORD& error) {
    if (!(setting == powersession::GUID_LIDSWITCH_STATE_CHANGE)) {
        error = win32::ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (handle == nullptr || !handle->events) {
        error = win32::ERROR_SERVICE_DOES_NOT_EXIST;
        return nullptr;
    }
    // On success the handle is the dispatcher's own events object, so the caller must not free it.
    error = handle->events->registerLidSwitch();
    return error == win32::ERROR_SUCCESS ? handle->events.get() : nullptr;
}

// Nothing is registered here: the handle is just the address of the token, the same for each call.
HDEVNOTIFY registerDeviceNotification(SERVICE_STATUS_HANDLE handle) {
    return handle == nullptr ? nullptr : &deviceNotificationToken;
}

bool unregisterDeviceNotification(HDEVNOTIFY handle) {
    return handle == &deviceNotificationToken;
}

}  // namespace vexa::servicemanager
