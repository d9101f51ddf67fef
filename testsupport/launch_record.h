// What the launch recorder (launch_recorder.cpp) wrote about how it was
// started, and a fake logind with an active session for launch tests.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "private_bus.h"

namespace vexa::testsupport {

// Rebuilds the record from lines made of a key, a space and a value. Keys that can repeat (arg,
// group, fd, env) collect into containers, and unknown keys are ignored.
struct LaunchRecord {
    std::vector<std::string> arguments;
    uid_t uid = 0, euid = 0;
    gid_t gid = 0, egid = 0;
    std::vector<gid_t> groups;
    std::string cwd;
    std::map<int, std::string> descriptors;  // number -> target
    std::map<std::string, std::string> environment;
    bool found = false;

    static LaunchRecord read(const std::string& path) {
        LaunchRecord record;
        std::ifstream in(path);
        // Taken before the loop, because reading to the end puts the stream in a failed state. It
        // tells a missing file from an empty one.
        record.found = static_cast<bool>(in);
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = line.substr(0, line.find(' '));
            // Only the first space separates, so "arg a b" keeps the value "a b". A key alone
            // gives an empty value.
            const std::string value = line.size() > key.size() ? line.substr(key.size() + 1) : "";
            std::istringstream fields(value);
            if (key == "arg") {
                record.arguments.push_back(value);
            } else if (key == "uid") {
                fields >> record.uid >> record.euid;
            } else if (key == "gid") {
                fields >> record.gid >> record.egid;
            } else if (key == "group") {
                gid_t group;
                fields >> group;
                record.groups.push_back(group);
            } else if (key == "cwd") {
                record.cwd = value;
            } else if (key == "fd") {
                // "3 /dev/null" maps 3 to "/dev/null"; a number without a target maps to an empty
                // string.
                const auto space = value.find(' ');
                record.descriptors[std::stoi(value.substr(0, space))] =
                    space == std::string::npos ? "" : value.substr(space + 1);
            } else if (key == "env") {
                // Split at the first '=', since the value may contain more: "A=b=c" gives A the
                // value "b=c".
                const auto equals = value.find('=');
                record.environment[value.substr(0, equals)] = value.substr(equals + 1);
            }
        }
        return record;
    }
};

// Starts logind's dbusmock template on the bus; with a user, makes
// `sessionId` of that user the active session of seat0, else leaves seat0
// without an active session.
inline void startFakeLogind(PrivateSystemBus& bus, const std::string& sessionId = "",
                            std::uint32_t uid = 0, const std::string& userName = "",
                            const std::string& type = "x11", const std::string& display = "") {
    // The template has to be running first, because it provides the AddSeat and AddSession methods
    // called below.
    bus.startTemplate("logind", "org.freedesktop.login1");
    const char* mock = "org.freedesktop.DBus.Mock";
    if (sessionId.empty()) {
        bus.call("org.freedesktop.login1", "/org/freedesktop/login1", mock, "AddSeat", "s",
                 "seat0");
        return;
    }
    // The signature "ssusb" describes the arguments in order: session, seat, user id, user name,
    // and 1 as the boolean for active.
    bus.call("org.freedesktop.login1", "/org/freedesktop/login1", mock, "AddSession", "ssusb",
             sessionId.c_str(), "seat0", uid, userName.c_str(), 1);
    const std::string path = "/org/freedesktop/login1/session/" + sessionId;
    // Set after the session exists, since its object path is derived from the id. Property values
    // travel as variants, so "v" is followed by the inner type "s".
    for (const auto& [property, value] : {std::pair{"Type", type}, std::pair{"Display", display}}) {
        bus.call("org.freedesktop.login1", path.c_str(), "org.freedesktop.DBus.Properties", "Set",
                 "ssv", "org.freedesktop.login1.Session", property, "s", value.c_str());
    }
}

}  // namespace vexa::testsupport
