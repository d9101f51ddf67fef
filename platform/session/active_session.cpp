#include "active_session.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace vexa::session {
namespace {

constexpr char kLogin1[] = "org.freedesktop.login1";
constexpr char kSeatInterface[] = "org.freedesktop.login1.Seat";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

Bus openSystemBus(int& r) {
    sd_bus* bus = nullptr;
    r = sd_bus_open_system(&bus);
    if (r < 0) {
        return nullptr;
    }
    return Bus(bus);
}

std::optional<std::uint32_t> leaderOf(sd_bus* bus, const std::string& path) {
    std::uint32_t leader = 0;
    if (sd_bus_get_property_trivial(bus, kLogin1, path.c_str(), kSessionInterface, "Leader",
                                    nullptr, 'u', &leader) < 0) {
        return std::nullopt;
    }
    return leader;
}

std::nullopt_t because(std::string* why, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
    return std::nullopt;
}

std::optional<std::string> stringProperty(sd_bus* bus, const std::string& path,
                                          const char* property) {
    char* value = nullptr;
    if (sd_bus_get_property_string(bus, kLogin1, path.c_str(), kSessionInterface, property, nullptr,
                                   &value) < 0) {
        return std::nullopt;
    }
    std::string result(value);
    free(value);
    return result;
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
    if (!structProperty(bus.get(), *seat, kSeatInterface, "ActiveSession", "(so)", sessionId,
                        sessionPath) ||
        sessionPath == "/") {
        return because(why, "nobody is logged on at seat0");
    }
    std::uint32_t uid = 0;
    std::string userPath;
    if (!structProperty(bus.get(), sessionPath, kSessionInterface, "User", "(uo)", uid, userPath)) {
        return because(why, "logind does not name the user of session " + sessionPath);
    }
    auto id = stringProperty(bus.get(), sessionPath, "Id");
    auto type = stringProperty(bus.get(), sessionPath, "Type");
    auto display = stringProperty(bus.get(), sessionPath, "Display");
    if (!id || id->empty() || !type || !display) {
        return because(why, "logind does not describe session " + sessionPath);
    }
    return ActiveSession{std::move(*id), uid, std::move(*type), std::move(*display),
                         leaderOf(bus.get(), sessionPath).value_or(0)};
}

}  // namespace vexa::session
