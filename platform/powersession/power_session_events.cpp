#include "power_session_events.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "systembus/system_bus.h"
#include "win32/win32_errors.h"

namespace vexa::powersession {
namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr char kLogindSession[] = "org.freedesktop.login1.Session";
constexpr char kLogindSeat[] = "org.freedesktop.login1.Seat";
// Without a trailing slash, as sd_bus_path_decode expects: it looks for the slash and the label
// after it by itself.
constexpr char kSessionPathPrefix[] = "/org/freedesktop/login1/session";
constexpr char kSeat0Path[] = "/org/freedesktop/login1/seat/seat0";
constexpr char kUPower[] = "org.freedesktop.UPower";
constexpr char kUPowerPath[] = "/org/freedesktop/UPower";

// The pauses before the tries to re-open a lost connection: the first, then
// each twice the one before, up to the longest. The bus daemon usually comes
// back within a second or two; a missing one costs a wake-up every half
// minute at most.
constexpr std::uint64_t kFirstRetryMicroseconds = 500'000;
constexpr std::uint64_t kLongestRetryMicroseconds = 30'000'000;

// Frees what sd-bus hands out in C form when the scope ends.
struct BusError {
    // Has to start out as the null error, both for the sd-bus call that may fill it and for the
    // destructor when no call did.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
};
struct BusMessage {
    sd_bus_message* message = nullptr;
    // Unref accepts null, so a call that failed and left no reply needs no special case.
    ~BusMessage() { sd_bus_message_unref(message); }
};

// Reads the rest of a PropertiesChanged signal of `interface`: the variant of
// `property` is left open for the caller's read when it is among the changed
// properties. Returns 1 then, 2 when the property was only invalidated, 0 when
// it is not mentioned, a negative errno when the message is malformed.
int findChangedProperty(sd_bus_message* message, const char* interface, const char* property,
                        const char* contents) {
    const char* changedInterface = nullptr;
    int r = sd_bus_message_read(message, "s", &changedInterface);
    // The match in subscribe() does not filter by interface, so changes of the object's other
    // interfaces arrive here too and end with 0.
    if (r < 0 || std::strcmp(changedInterface, interface) != 0) {
        return r < 0 ? r : 0;
    }
    if ((r = sd_bus_message_enter_container(message, 'a', "{sv}")) < 0) {
        return r;
    }
    // Entering gives 0 at the end of the array, which ends the loop; a negative value ends it as
    // an error.
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(message, "s", &name)) < 0) {
            return r;
        }
        if (std::strcmp(name, property) == 0) {
            // Returns with the entry and the variant still open, so the caller's next read yields
            // the value itself.
            return sd_bus_message_enter_container(message, 'v', contents) < 0 ? -EBADMSG : 1;
        }
        // The value must be skipped before the entry can be left, and the entry left before the
        // next one can be entered.
        if ((r = sd_bus_message_skip(message, "v")) < 0 ||
            (r = sd_bus_message_exit_container(message)) < 0) {
            return r;
        }
    }
    if (r < 0 || (r = sd_bus_message_exit_container(message)) < 0) {
        return r;
    }
    if ((r = sd_bus_message_enter_container(message, 'a', "s")) < 0) {
        return r;
    }
    const char* invalidated = nullptr;
    // The end of the list leaves r at 0, which is also the answer for a property that is not
    // mentioned.
    while ((r = sd_bus_message_read(message, "s", &invalidated)) > 0) {
        if (std::strcmp(invalidated, property) == 0) {
            return 2;
        }
    }
    return r;
}

bool nameHasOwner(sd_bus* bus, const char* name) {
    BusError error;
    BusMessage reply;
    int hasOwner = 0;
    return sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner", &error.error, &reply.message,
                              "s", name) >= 0 &&
           sd_bus_message_read(reply.message, "b", &hasOwner) > 0 && hasOwner;
}

}  // namespace

// Keeps the digits in their order and drops the rest: "12" gives 12, "c2" gives 2, and an id
// without digits gives 0. A number beyond 32 bits wraps around.
DWORD sessionIdNumber(std::string_view id) {
    DWORD number = 0;
    for (const char c : id) {
        if (c >= '0' && c <= '9') {
            number = number * 10 + static_cast<DWORD>(c - '0');
        }
    }
    return number;
}

std::unique_ptr<PowerSessionEvents> PowerSessionEvents::create(PowerSessionSink sink,
                                                               int stopPendingFd) {
    std::unique_ptr<PowerSessionEvents> events(
        new PowerSessionEvents(std::move(sink), stopPendingFd));
    events->open();
    return events;
}

// The event sources go before the bus, so that neither callback can later run on a destroyed
// object. Either may be null.
PowerSessionEvents::~PowerSessionEvents() {
    sd_event_source_unref(closeBus_);
    sd_event_source_unref(retry_);
    closeBus();
}

int PowerSessionEvents::open() {
    systembus::Bus bus;
    int r = systembus::openSystemBus(bus, stopPendingFd_);
    if (r < 0) {
        return r;
    }
    bus_ = bus.release();
    if ((r = subscribe()) < 0) {
        closeBus();
        return r;
    }
    upowerOnBus_ = nameHasOwner(bus_, kUPower);
    activeSession_ = readActiveSession();
    return 0;
}

void PowerSessionEvents::closeBus() {
    if (bus_ != nullptr) {
        sd_bus_detach_event(bus_);
        systembus::BusCloser()(bus_);
        bus_ = nullptr;
    }
}

int PowerSessionEvents::subscribe() {
    // Every match is acknowledged by the bus before the call returns, so no
    // signal sent after connect() can be missed. The slots live as long as the
    // connection (floating).
    const struct {
        const char* sender;
        // Null matches any object: Lock and Unlock come from the path of the session concerned.
        const char* path;
        const char* interface;
        const char* member;
        sd_bus_message_handler_t handler;
    } signals[] = {
        {kLogind, kLogindPath, kLogindManager, "PrepareForSleep", onPrepareForSleep},
        {kLogind, kLogindPath, kLogindManager, "PrepareForShutdown", onPrepareForShutdown},
        {kLogind, kLogindPath, kLogindManager, "SessionNew", onSessionNew},
        {kLogind, kLogindPath, kLogindManager, "SessionRemoved", onSessionRemoved},
        {kLogind, nullptr, kLogindSession, "Lock", onSessionLock},
        {kLogind, nullptr, kLogindSession, "Unlock", onSessionUnlock},
        {kLogind, kSeat0Path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
         onSeatChanged},
        {kUPower, kUPowerPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
         onUPowerChanged},
    };
    for (const auto& s : signals) {
        const int r = sd_bus_match_signal(bus_, nullptr, s.sender, s.path, s.interface, s.member,
                                          s.handler, this);
        if (r < 0) {
            return r;
        }
    }
    // Synthesised by sd-bus itself when the connection ends.
    return sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus.Local",
                               "/org/freedesktop/DBus/Local", "org.freedesktop.DBus.Local",
                               "Disconnected", onDisconnected, this);
}

void PowerSessionEvents::start(sd_event* loop) {
    loop_ = loop;
    if (bus_ == nullptr) {
        retryAfter(kFirstRetryMicroseconds);
    } else if (sd_bus_attach_event(bus_, loop, SD_EVENT_PRIORITY_NORMAL) < 0) {
        closeBus();
        retryAfter(kFirstRetryMicroseconds);
    }
}

DWORD PowerSessionEvents::registerLidSwitch() {
    if (bus_ != nullptr && !upowerOnBus_) {
        return win32::ERROR_SERVICE_DOES_NOT_EXIST;
    }
    lidSwitchRegistered_ = true;
    return win32::ERROR_SUCCESS;
}

// The signal's boolean is true before the sleep and false after it. A resume becomes two events,
// the automatic one first, in the order Windows uses. Like the other handlers, it returns 0 for a
// message it cannot read, which leaves the connection running.
int PowerSessionEvents::onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*) {
    auto& events = *static_cast<PowerSessionEvents*>(self);
    int start = 0;
    if (sd_bus_message_read(message, "b", &start) <= 0) {
        return 0;
    }
    if (start) {
        events.sink_.powerEvent(PBT_APMSUSPEND, nullptr);
    } else {
        events.sink_.powerEvent(PBT_APMRESUMEAUTOMATIC, nullptr);
        events.sink_.powerEvent(PBT_APMRESUMESUSPEND, nullptr);
    }
    return 0;
}

int PowerSessionEvents::onPrepareForShutdown(sd_bus_message* message, void* self, sd_bus_error*) {
    auto& events = *static_cast<PowerSessionEvents*>(self);
    int start = 0;
    // False means that no shutdown is coming any more, and the sink is not told.
    if (sd_bus_message_read(message, "b", &start) > 0 && start) {
        events.sink_.shutdown();
    }
    return 0;
}

int PowerSessionEvents::onSessionNew(sd_bus_message* message, void* self, sd_bus_error*) {
    auto& events = *static_cast<PowerSessionEvents*>(self);
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(message, "so", &id, &path) <= 0) {
        return 0;
    }
    // Waits for logind's answer inside the dispatch. The class is stored because onSessionRemoved
    // needs it: a "user" session gives LOGON and later LOGOFF, another class CREATE and later
    // TERMINATE.
    const bool user = events.isUserSession(path);
    events.userSessions_[id] = user;
    events.deliverSession(user ? WTS_SESSION_LOGON : WTS_SESSION_CREATE, id);
    return 0;
}

int PowerSessionEvents::onSessionRemoved(sd_bus_message* message, void* self, sd_bus_error*) {
    auto& events = *static_cast<PowerSessionEvents*>(self);
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(message, "so", &id, &path) <= 0) {
        return 0;
    }
    // The session is usually gone by now: its class is the one seen when it
    // was created; one that began before the service asks logind once more.
    bool user = false;
    if (const auto known = events.userSessions_.find(id); known != events.userSessions_.end()) {
        user = known->second;
        // Forgotten once used, so the map holds only sessions not yet seen to end.
        events.userSessions_.erase(known);
    } else {
        user = events.isUserSession(path);
    }
    events.deliverSession(user ? WTS_SESSION_LOGOFF : WTS_SESSION_TERMINATE, id);
    return 0;
}

int PowerSessionEvents::onSessionLock(sd_bus_message* message, void* self, sd_bus_error*) {
    static_cast<PowerSessionEvents*>(self)->deliverLockChange(message, WTS_SESSION_LOCK);
    return 0;
}

int PowerSessionEvents::onSessionUnlock(sd_bus_message* message, void* self, sd_bus_error*) {
    static_cast<PowerSessionEvents*>(self)->deliverLockChange(message, WTS_SESSION_UNLOCK);
    return 0;
}

void PowerSessionEvents::deliverLockChange(sd_bus_message* message, DWORD eventType) {
    // The session is the object that sent the signal; its id is the last,
    // escaped label of the object path.
    char* id = nullptr;
    const char* path = sd_bus_message_get_path(message);
    // For example ".../session/_35" decodes to "5", since "_35" is the escaped digit, while
    // ".../session/c2" gives "c2". Zero means that the path lies outside the prefix, and then
    // there is no id to free.
    if (path == nullptr || sd_bus_path_decode(path, kSessionPathPrefix, &id) <= 0) {
        return;
    }
    deliverSession(eventType, id);
    // The decoded id is a heap string that belongs to the caller.
    std::free(id);
}

int PowerSessionEvents::onSeatChanged(sd_bus_message* message, void* self, sd_bus_error*) {
    auto& events = *static_cast<PowerSessionEvents*>(self);
    const int found = findChangedProperty(message, kLogindSeat, "ActiveSession", "(so)");
    if (found == 1) {
        const char* id = nullptr;
        const char* path = nullptr;
        if (sd_bus_message_read(message, "(so)", &id, &path) > 0) {
            events.activeSessionChanged(id);
        }
    } else if (found == 2) {
        // An invalidated property comes without its value, so it is read anew. A failed read gives
        // an empty id and counts as no active session.
        events.activeSessionChanged(events.readActiveSession());
    }
    return 0;
}

// A change from "2" to "5" sends a disconnect for 2 and then a connect for 5. An empty id stands
// for no session, so from "" to "5" only the connect is sent, and a repeated id sends nothing.
void PowerSessionEvents::activeSessionChanged(const std::string& sessionId) {
    if (sessionId == activeSession_) {
        return;
    }
    const std::string previous = std::exchange(activeSession_, sessionId);
    if (!previous.empty()) {
        deliverSession(WTS_CONSOLE_DISCONNECT, previous);
    }
    if (!sessionId.empty()) {
        deliverSession(WTS_CONSOLE_CONNECT, sessionId);
    }
}

int PowerSessionEvents::onUPowerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
    auto& events = *static_cast<PowerSessionEvents*>(self);
    if (!events.lidSwitchRegistered_) {
        return 0;
    }
    int closed = 0;
    const int found = findChangedProperty(message, kUPower, "LidIsClosed", "b");
    if (found == 1) {
        if (sd_bus_message_read(message, "b", &closed) <= 0) {
            return 0;
        }
    } else if (found == 2) {
        BusError error;
        if (sd_bus_get_property_trivial(events.bus_, kUPower, kUPowerPath, kUPower, "LidIsClosed",
                                        &error.error, 'b', &closed) < 0) {
            return 0;
        }
    } else {
        return 0;
    }
    // The two flags run opposite ways: a closed lid is 0 in the setting, an open one 1. The
    // setting lives on this stack frame, so the pointer is good only during the sink's call.
    POWERBROADCAST_SETTING setting{GUID_LIDSWITCH_STATE_CHANGE, 4, {}};
    setting.Data[0] = closed ? 0 : 1;
    events.sink_.powerEvent(PBT_POWERSETTINGCHANGE, &setting);
    return 0;
}

int PowerSessionEvents::onDisconnected(sd_bus_message*, void* self, sd_bus_error*) {
    auto& events = *static_cast<PowerSessionEvents*>(self);
    // The connection is closed from the loop's next turn, not from inside its
    // own dispatch.
    if (events.closeBus_ == nullptr) {
        sd_event_add_defer(events.loop_, &events.closeBus_, onCloseBus, self);
    }
    events.sink_.busLost();
    return 0;
}

int PowerSessionEvents::onCloseBus(sd_event_source*, void* self) {
    auto& events = *static_cast<PowerSessionEvents*>(self);
    // Back to null, so that the next lost connection can schedule its close.
    events.closeBus_ = sd_event_source_unref(events.closeBus_);
    events.closeBus();
    events.retryAfter(kFirstRetryMicroseconds);
    return 0;
}

// Each try gets a timer source of its own. retry_ must be null on entry, because the new source
// overwrites the pointer; onRetry releases the old one first.
void PowerSessionEvents::retryAfter(std::uint64_t microseconds) {
    retryDelay_ = microseconds;
    sd_event_add_time_relative(loop_, &retry_, CLOCK_MONOTONIC, microseconds, 0, onRetry, this);
}

int PowerSessionEvents::onRetry(sd_event_source*, std::uint64_t, void* self) {
    auto& events = *static_cast<PowerSessionEvents*>(self);
    events.retry_ = sd_event_source_unref(events.retry_);
    if (events.open() >= 0) {
        if (sd_bus_attach_event(events.bus_, events.loop_, SD_EVENT_PRIORITY_NORMAL) >= 0) {
            events.sink_.busRestored();
            return 0;
        }
        events.closeBus();
    }
    events.retryAfter(std::min(events.retryDelay_ * 2, kLongestRetryMicroseconds));
    return 0;
}

void PowerSessionEvents::deliverSession(DWORD eventType, std::string_view sessionId) {
    // Lives on the stack, so the sink may use the pointer only until sessionChange returns.
    WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION),
                                         sessionIdNumber(sessionId)};
    sink_.sessionChange(eventType, &notification);
}

bool PowerSessionEvents::isUserSession(const char* objectPath) {
    BusError error;
    char* sessionClass = nullptr;
    // A session that vanished before the read counts as no user's.
    if (sd_bus_get_property_string(bus_, kLogind, objectPath, kLogindSession, "Class", &error.error,
                                   &sessionClass) < 0) {
        return false;
    }
    // Other classes, such as "greeter", are not users' sessions.
    const bool user = std::strcmp(sessionClass, "user") == 0;
    std::free(sessionClass);
    return user;
}

// An empty result means either that the seat has no active session or that the read failed;
// callers treat both alike.
std::string PowerSessionEvents::readActiveSession() {
    BusError error;
    BusMessage reply;
    if (sd_bus_get_property(bus_, kLogind, kSeat0Path, kLogindSeat, "ActiveSession", &error.error,
                            &reply.message, "(so)") < 0) {
        return {};
    }
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(reply.message, "(so)", &id, &path) <= 0) {
        return {};
    }
    // id points into the reply, and the returned string copies it before the reply is released.
    return id;
}

}  // namespace vexa::powersession
