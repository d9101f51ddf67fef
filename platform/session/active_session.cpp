/*
 * Asks logind over the system bus which session is active at seat0 and returns that session's
 * properties. findActiveSession runs the steps in a fixed order because each needs the answer
 * before it: open the bus, get the seat's object path, read the seat's active session path, then
 * read that session's properties. The connection lives for one call and nothing is kept between
 * calls. The first step that fails ends the lookup with an empty result and its own reason text.
 */
#include "active_session.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "systembus/system_bus.h"

namespace vexa::session {
namespace {

constexpr char kLogin1[] = "org.freedesktop.login1";
constexpr char kSeatInterface[] = "org.freedesktop.login1.Seat";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";

using systembus::Bus;

// Releases a reply when its owner goes out of scope. Strings read from a message point into its
// memory, so text that must outlive the reply has to be copied first.
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Every call on it is bounded, so a logind or bus daemon that does not
// answer costs a caller at most a few seconds.
Bus openSystemBus(int& r) {
    Bus bus;
    r = systembus::openSystemBus(bus);
    return bus;
}

// Lets a failing step record its reason and return the empty result in one statement; with a null
// `why` the text is dropped.
std::nullopt_t because(std::string* why, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
    return std::nullopt;
}

// The session's user, id, type, display and leader, read with one GetAll;
// false when the session is gone or lacks one of the first four (the leader
// stays 0 when logind does not name it).
bool readSessionProperties(sd_bus* bus, const std::string& path, ActiveSession& session) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, kLogin1, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                           nullptr, &reply, "s", kSessionInterface) < 0) {
        return false;
    }
    Message owned(reply);
    const std::pair<std::string_view, std::string*> texts[] = {
        {"Id", &session.id}, {"Type", &session.type}, {"Display", &session.display}};
    std::size_t found = 0;  // of the four properties
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") <= 0) {
        return false;
    }
    // Each entry must be read to its end before the container can be left, so every branch below
    // consumes the variant, even for properties of no interest. A read error gives up the whole
    // reply, and the caller then discards the partly filled session.
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(reply, "s", &name) < 0) {
            return false;
        }
        const auto text = std::find_if(std::begin(texts), std::end(texts),
                                       [&](const auto& entry) { return entry.first == name; });
        int r;
        if (std::string_view(name) == "Leader") {
            r = sd_bus_message_read(reply, "v", "u", &session.leader);
        } else if (std::string_view(name) == "User") {
            // The user comes as a pair of uid and object path; the path is read only because the
            // signature demands both.
            const char* userPath = nullptr;
            r = sd_bus_message_read(reply, "v", "(uo)", &session.uid, &userPath);
            found += r > 0 ? 1 : 0;
        } else if (std::string_view(name) == "Leader") {
            r = sd_bus_message_read(reply, "v", "u", &session.leader);
        } else if (text != std::end(texts)) {
            const char* value = nullptr;
            r = sd_bus_message_read(reply, "v", "s", &value);
            // An empty string still counts as found: a tty session with Display "" reaches four
            // through Id, Type, Display and User.
            if (r > 0) {
                *text->second = value;
                ++found;
            }
        } else {
            r = sd_bus_message_skip(reply, "v");
        }
        if (r < 0 || sd_bus_message_exit_container(reply) < 0) {
            return false;
        }
    }
    return found == 4 && !session.id.empty();
}

// A "(so)" or "(uo)" property: its first member and the object path.
template <typename First>
bool structProperty(sd_bus* bus, const std::string& path, const char* interface,
                    const char* property, const char* signature, First& first,
                    std::string& object) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(bus, kLogin1, path.c_str(), interface, property, nullptr, &reply,
                            signature) < 0) {
        return false;
    }
    Message owned(reply);
    const char* objectPath = nullptr;
    // The signature has to match the type of `first`, since the variadic read stores through the
    // pointer without any compile-time check.
    if (sd_bus_message_read(reply, signature, &first, &objectPath) < 0 || objectPath == nullptr) {
        return false;
    }
    object = objectPath;
    return true;
}

// seat0's object path, asked of the manager (GetSeat).
std::optional<std::string> seatPath(sd_bus* bus) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, kLogin1, "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "GetSeat", nullptr, &reply, "s",
                           "seat0") < 0) {
        return std::nullopt;
    }
    Message owned(reply);
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) < 0 || path == nullptr) {
        return std::nullopt;
    }
    return std::string(path);
}

}  // namespace

std::optional<ActiveSession> findActiveSession(std::string* why) {
    int r = 0;
    const Bus bus = openSystemBus(r);
    if (!bus) {
        return because(why, std::string("the system bus cannot be reached: ") + strerror(-r));
    }
    const auto seat = seatPath(bus.get());
    if (!seat) {
        return because(why, "logind does not answer for seat0");
    }
    const char* sessionId = nullptr;
    std::string sessionPath;
    // logind gives the path "/" when the seat has no active session, so a successful read can
    // still mean that nobody is there.
    if (!structProperty(bus.get(), *seat, kSeatInterface, "ActiveSession", "(so)", sessionId,
                        sessionPath) ||
        sessionPath == "/") {
        return because(why, "nobody is logged on at seat0");
    }
    ActiveSession session{};
    if (!readSessionProperties(bus.get(), sessionPath, session)) {
        return because(why, "logind does not describe session " + sessionPath);
    }
    return session;
}

}  // namespace vexa::session
