// Power and session notifications from the system bus: logind's sleep,
// shutdown, session and seat signals and UPower's lid switch, translated into
// the service's power events (PBT_*) and session changes (WTS_*).
//
// The object owns its system-bus connection. When the bus answers at once,
// the subscriptions are in place when create() returns; notifications are
// dispatched on an sd-event loop from start() on, on that loop's thread, one
// at a time. A bus that cannot be reached at the start, or a connection that
// ends, is (re-)opened from that loop, with a growing pause between the tries,
// and the subscriptions are made then; no timer runs while the connection
// lives. Every wait for the bus is bounded (systembus/system_bus.h), so a bus
// daemon that does not answer holds the loop for at most that long, and not
// at all once a stop is pending.
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "power_session_types.h"

namespace vexa::powersession {

// What the notifications are delivered to.
struct PowerSessionSink {
    // `eventData` is null or points at a POWERBROADCAST_SETTING.
    std::function<void(DWORD eventType, void* eventData)> powerEvent;
    std::function<void(DWORD eventType, WTSSESSION_NOTIFICATION* notification)> sessionChange;
    // logind's PrepareForShutdown(true).
    std::function<void()> shutdown;
    // The bus connection ended; no notification follows until busRestored.
    std::function<void()> busLost;
    // The connection was re-opened and the subscriptions are in place again.
    std::function<void()> busRestored;
};

class PowerSessionEvents {
  public:
    // Connects to the system bus and subscribes; see connected(). While
    // `stopPendingFd` (when not -1) is readable no connection is waited for.
    static std::unique_ptr<PowerSessionEvents> create(PowerSessionSink sink,
                                                      int stopPendingFd = -1);
    // Whether the connection is open and subscribed; when it is not, start()
    // goes on trying.
    bool connected() const { return bus_ != nullptr; }
    ~PowerSessionEvents();
    PowerSessionEvents(const PowerSessionEvents&) = delete;
    PowerSessionEvents& operator=(const PowerSessionEvents&) = delete;

    // Dispatches the connection on `loop` (on the loop's thread from now on),
    // or tries to open it from there when it is not open.
    void start(sd_event* loop);

    // The lid-switch setting registration (RegisterPowerSettingNotification):
    // from then on LidIsClosed changes are delivered. It fails with
    // ERROR_SERVICE_DOES_NOT_EXIST (1060) when the bus answered at the start
    // and org.freedesktop.UPower had no owner on it; when the bus could not
    // be reached it succeeds and takes effect once the bus answers. Call it
    // before start().
    DWORD registerLidSwitch();

  private:
    PowerSessionEvents(PowerSessionSink sink, int stopPendingFd)
        : sink_(std::move(sink)), stopPendingFd_(stopPendingFd) {}
    // Opens the connection and subscribes; a negative errno (and no
    // connection) when either fails.
    int open();
    int subscribe();
    void closeBus();
    void retryAfter(std::uint64_t microseconds);

    static int onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*);
    static int onPrepareForShutdown(sd_bus_message* message, void* self, sd_bus_error*);
    static int onSessionNew(sd_bus_message* message, void* self, sd_bus_error*);
    static int onSessionRemoved(sd_bus_message* message, void* self, sd_bus_error*);
    static int onSessionLock(sd_bus_message* message, void* self, sd_bus_error*);
    static int onSessionUnlock(sd_bus_message* message, void* self, sd_bus_error*);
    static int onSeatChanged(sd_bus_message* message, void* self, sd_bus_error*);
    static int onUPowerChanged(sd_bus_message* message, void* self, sd_bus_error*);
    static int onDisconnected(sd_bus_message* message, void* self, sd_bus_error*);
    static int onCloseBus(sd_event_source* source, void* self);
    static int onRetry(sd_event_source* source, std::uint64_t now, void* self);

    void deliverSession(DWORD eventType, std::string_view sessionId);
    void deliverLockChange(sd_bus_message* message, DWORD eventType);
    bool isUserSession(const char* objectPath);
    std::string readActiveSession();
    void activeSessionChanged(const std::string& sessionId);

    PowerSessionSink sink_;
    int stopPendingFd_;
    sd_bus* bus_ = nullptr;
    sd_event* loop_ = nullptr;
    sd_event_source* closeBus_ = nullptr;
    sd_event_source* retry_ = nullptr;  // only while disconnected
    std::uint64_t retryDelay_ = 0;      // microseconds
    std::atomic<bool> lidSwitchRegistered_{false};
    bool upowerOnBus_ = false;                  // at the last opening
    std::string activeSession_;                 // seat0's, "" when none
    std::map<std::string, bool> userSessions_;  // session id → of class "user"
};

// The number formed by the digits of a logind session id: "c2" → 2, "7" → 7,
// no digits → 0 (wrapping modulo 2^32).
DWORD sessionIdNumber(std::string_view id);

}  // namespace vexa::powersession
