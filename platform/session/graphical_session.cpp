#include "graphical_session.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "sysroot/system_root.h"

namespace vexa::session {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

std::string errorText(int r, const sd_bus_error& error) {
    return error.message != nullptr ? error.message : std::string(strerror(-r));
}

std::optional<std::string> stringProperty(sd_bus* bus, const std::string& path, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(bus, kLogind, path.c_str(), kSessionInterface, name,
                                             &error, &value);
    sd_bus_error_free(&error);
    if (r < 0) {
        return std::nullopt;
    }
    std::string text = value;
    free(value);
    return text;
}

std::optional<std::uint32_t> userOf(sd_bus* bus, const std::string& path) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::uint32_t uid = 0;
    const char* userPath = nullptr;
    int r = sd_bus_get_property(bus, kLogind, path.c_str(), kSessionInterface, "User", &error,
                                &reply, "(uo)");
    if (r >= 0) {
        r = sd_bus_message_read(reply, "(uo)", &uid, &userPath);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r < 0 ? std::nullopt : std::optional(uid);
}

std::optional<std::uint32_t> leaderOf(sd_bus* bus, const std::string& path) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::uint32_t leader = 0;
    const int r = sd_bus_get_property_trivial(bus, kLogind, path.c_str(), kSessionInterface,
                                              "Leader", &error, 'u', &leader);
    sd_bus_error_free(&error);
    return r < 0 ? std::nullopt : std::optional(leader);
}

// One variable from a process's NUL-separated environment.
std::string environmentValue(std::uint32_t pid, const std::string& name) {
    std::ifstream file(underSystemRoot("/proc/" + std::to_string(pid) + "/environ"),
                       std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), {}};
    const std::string key = name + "=";
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = std::min(all.find('\0', start), all.size());
        if (all.compare(start, key.size(), key) == 0) {
            return all.substr(start + key.size(), end - start - key.size());
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

std::optional<GraphicalSession> activeSeatSession(std::string& errorOut) {
    sd_bus* raw = nullptr;
    int r = sd_bus_open_system(&raw);
    Bus bus(raw);
    if (r < 0) {
        errorOut = std::string("the system bus cannot be reached: ") + strerror(-r);
        return std::nullopt;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    r = sd_bus_get_property(bus.get(), kLogind, "/org/freedesktop/login1/seat/seat0",
                            "org.freedesktop.login1.Seat", "ActiveSession", &error, &reply, "(so)");
    if (r < 0) {
        errorOut = "logind does not answer for seat0: " + errorText(r, error);
        sd_bus_error_free(&error);
        return std::nullopt;
    }
    const char* id = nullptr;
    const char* path = nullptr;
    r = sd_bus_message_read(reply, "(so)", &id, &path);
    GraphicalSession session;
    std::string sessionPath;
    if (r >= 0) {
        session.id = id;
        sessionPath = path;
    }
    sd_bus_message_unref(reply);
    if (r < 0 || session.id.empty()) {
        errorOut = "nobody is logged on at seat0";
        return std::nullopt;
    }
    session.type = stringProperty(bus.get(), sessionPath, "Type").value_or("");
    session.display = stringProperty(bus.get(), sessionPath, "Display").value_or("");
    const auto user = userOf(bus.get(), sessionPath);
    if (!user) {
        errorOut = "logind does not name the user of session " + session.id;
        return std::nullopt;
    }
    session.user = *user;
    if (const auto leader = leaderOf(bus.get(), sessionPath); leader && *leader != 0) {
        session.xauthority = environmentValue(*leader, "XAUTHORITY");
    }
    return session;
}

}  // namespace vexa::session
